#pragma once
// The parts of a window's header bar that are plain decisions: its primary menu as a
// GMenuModel and which title buttons it shows.
#include <string>

#include <gtk/gtk.h>

#include "platform/webview_host.h"

namespace corvane::platform {

// The window action every menu entry and shortcut activates, with the entry's id as target.
inline constexpr const char* menu_action = "menu";

// Visible entries activate "win.menu" with their id; sections become separated groups and
// shortcut-only entries are left out. The caller owns the returned model.
GMenuModel* build_menu_model(const Menu& menu);

// A header bar with the title and the desktop's window buttons (without minimize when the
// window offers none).
GtkWidget* make_header_bar(const std::string& title, bool minimizable);

// The button that opens the primary menu, named (label) for screen readers.
GtkWidget* make_menu_button(GMenuModel* menu, const std::string& label);

// The desktop's button layout ("icon:minimize,maximize,close") without the buttons a window
// does not offer; maximize and close GTK already drops by itself.
std::string decoration_layout(const std::string& desktop_layout, bool minimizable);

}  // namespace corvane::platform
