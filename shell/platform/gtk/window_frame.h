#pragma once
// The application menu as a GMenuModel for GTK menu bars.
#include <span>
#include <string>

#include <gio/gio.h>

#include "platform/webview_host.h"

namespace corvane::platform {

struct StandardMenuAction {
  StandardAction action;
  const char* name;   // the application action "app.<name>"
  const char* accel;  // nullptr: the webview's own key handling stays in charge
};

std::span<const StandardMenuAction> standard_menu_actions();

// Custom items activate "app.menu-item" with their id; separators split sections.
// The caller owns the returned model.
GMenuModel* build_menu_model(const Menu& menu, const std::string& product_name);

}  // namespace corvane::platform
