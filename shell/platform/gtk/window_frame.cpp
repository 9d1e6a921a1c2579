/*
 * Builds the pieces of a window's header bar: the menu model, the bar with its title buttons, and
 * the button that opens the menu. Menu items carry only an action name and an id, so the window
 * showing them must provide the matching action. The bar takes its button layout from the
 * desktop's setting, filtered by decoration_layout.
 */
#include "platform/gtk/window_frame.h"

namespace corvane::platform {

GMenuModel* build_menu_model(const Menu& menu) {
  GMenu* model = g_menu_new();
  const std::string action = std::string("win.") + menu_action;
  for (const auto& entries : menu) {
    GMenu* section = g_menu_new();
    for (const MenuEntry& entry : entries) {
      if (entry.text.empty()) continue;
      GMenuItem* item = g_menu_item_new(entry.text.c_str(), nullptr);
      // The new variant is floating and the item takes it over, so it needs no unref here.
      g_menu_item_set_action_and_target_value(item, action.c_str(), g_variant_new_string(entry.id.c_str()));
      g_menu_append_item(section, item);
      // Appending copies the item's attributes into the section, so our reference can go.
      g_object_unref(item);
    }
    // A section with only shortcut entries ends up empty and is skipped, which avoids a separator
    // with nothing behind it.
    if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) g_menu_append_section(model, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
  }
  return G_MENU_MODEL(model);
}

// Splits the layout at commas and colons and rebuilds it: "icon:minimize,maximize,close" becomes
// "icon:maximize,close".
std::string decoration_layout(const std::string& desktop_layout, bool minimizable) {
  if (minimizable) return desktop_layout;
  // Both sides of the colon are comma-separated button names; keep every name but minimize.
  std::string out;
  std::string name;
  auto flush = [&] {
    if (name != "minimize") {
      // The comma is written before a name, not after it, so dropping minimize leaves none
      // dangling; the first name on either side gets none.
      if (!out.empty() && out.back() != ':' && !name.empty()) out += ',';
      out += name;
    }
    name.clear();
  };
  for (char c : desktop_layout) {
    if (c == ',') {
      flush();
    } else if (c == ':') {
      flush();
      out += ':';
    } else {
      name += c;
    }
  }
  // The last name has no delimiter after it and is still pending here.
  flush();
  return out;
}

GtkWidget* make_header_bar(const std::string& title, bool minimizable) {
  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_title(GTK_HEADER_BAR(bar), title.c_str());
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
  gchar* desktop_layout = nullptr;
  // g_object_get returns a copy of the string, freed below once the layout is built.
  g_object_get(gtk_widget_get_settings(bar), "gtk-decoration-layout", &desktop_layout, nullptr);
  std::string layout = decoration_layout(desktop_layout ? desktop_layout : "", minimizable);
  g_free(desktop_layout);
  // A layout set on the bar overrides the desktop's setting, so later changes to that setting do
  // not reach this bar.
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar), layout.c_str());
  return bar;
}

GtkWidget* make_menu_button(GMenuModel* menu, const std::string& label) {
  GtkWidget* button = gtk_menu_button_new();
  // The button takes its own reference; the caller keeps the one it has.
  gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(button), menu);
  gtk_menu_button_set_use_popover(GTK_MENU_BUTTON(button), TRUE);
  gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
  gtk_widget_set_tooltip_text(button, label.c_str());
  atk_object_set_name(gtk_widget_get_accessible(button), label.c_str());
  return button;
}

}  // namespace corvane::platform
