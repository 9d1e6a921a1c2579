#pragma once
// Start-up wiring: the primary menu and shortcuts, the setup step and the handlers the host
// calls back.
#include <expected>
#include <functional>
#include <string>

#include "app/scripts.h"
#include "app/shell_texts.h"
#include "platform/session_watch.h"
#include "platform/webview_host.h"

namespace corvane::app {

struct AppContext;

// Lock (Ctrl+L) and Settings (Ctrl+,) of the vault, Keyboard Shortcuts (Ctrl+?), About, Check
// for Updates…, Quit (Ctrl+Q), and Ctrl+W that closes the window it is used in.
platform::Menu application_menu(Language language);
platform::ShortcutsHelp shortcuts_help(Language language);

// Sends the request to the vault page; nothing when no vault window is open.
void ask_vault_page(AppContext& ctx, PageRequest request);
void on_session_event(AppContext& ctx, platform::SessionEvent event);

// Menu, launcher window, the two background tasks, then the session watch.
std::expected<void, std::string> setup(AppContext& ctx);
void on_menu_item(AppContext& ctx, const std::string& id, const std::string& window_label);
void on_second_launch(AppContext& ctx);
void on_window_closed(AppContext& ctx, const std::string& label, const platform::WindowGeometry& geometry);
void on_exit(AppContext& ctx);

// All host callbacks bound to ctx; the scheme responder comes from the asset store.
platform::HostEvents host_events(AppContext& ctx,
                                 std::function<platform::SchemeResponse(const std::string& path)> scheme);

}  // namespace corvane::app
