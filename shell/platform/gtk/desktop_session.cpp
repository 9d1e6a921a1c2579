/*
 * Covers two needs that come before the first window: a sentence saying why no display could be
 * used, and the default icon. An environment variable that is set but empty counts as unset.
 */
#include "platform/gtk/desktop_session.h"

#include <cstdlib>

#include <gtk/gtk.h>

namespace corvane::platform {

std::string no_display_reason(const char* x11_display, const char* wayland_display) {
  const bool x11 = x11_display && *x11_display;
  const bool wayland = wayland_display && *wayland_display;
  if (!x11 && !wayland) {
    return "there is no graphical display to show its windows on (neither DISPLAY nor WAYLAND_DISPLAY is set). "
           "Start it from a desktop session.";
  }
  std::string names;
  if (wayland) names = "the Wayland display \"" + std::string(wayland_display) + "\"";
  // With both displays set, the names read: the Wayland display "wayland-0" or the X display ":0".
  if (x11) names += (names.empty() ? "" : " or ") + std::string("the X display \"") + x11_display + "\"";
  return "could not connect to " + names + ".";
}

std::string no_display_reason() { return no_display_reason(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY")); }

void set_window_icons(const std::vector<std::filesystem::path>& files, const std::string& icon_name) {
  GList* icons = nullptr;
  for (const auto& file : files) {
    // A file that cannot be read is skipped, and the others still count.
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_file(file.c_str(), nullptr)) icons = g_list_append(icons, icon);
  }
  if (icons) {
    gtk_window_set_default_icon_list(icons);
  } else {
    gtk_window_set_default_icon_name(icon_name.c_str());
  }
  // GTK holds its own references to the icons, so the list and ours can go; an empty list is fine
  // here.
  g_list_free_full(icons, g_object_unref);
}

}  // namespace corvane::platform
