#pragma once
// Start-up wiring: the menu, the setup step and the handlers the host calls back.
#include <expected>
#include <functional>
#include <string>

#include "platform/webview_host.h"

namespace corvane::app {

struct AppContext;

platform::Menu application_menu();

// Menu, launcher window, then the two background tasks.
std::expected<void, std::string> setup(AppContext& ctx);
void on_menu_item(AppContext& ctx, const std::string& id);
void on_second_launch(AppContext& ctx);
void on_window_closed(AppContext& ctx, const std::string& label, const platform::WindowGeometry& geometry);
void on_exit(AppContext& ctx);

// All host callbacks bound to ctx; the scheme responder comes from the asset store.
platform::HostEvents host_events(AppContext& ctx,
                                 std::function<platform::SchemeResponse(const std::string& path)> scheme);

}  // namespace corvane::app
