/*
 * Finds out whether the desktop wants dark or light frames, and applies a choice through GTK's
 * dark preference. The settings portal is asked over D-Bus first, with GTK's own setting as the
 * fallback; later, each theme colour a page states is turned into a luminance that switches the
 * frames. Reading and applying share the same GTK setting, so the desktop has to be read before
 * the first change.
 */
#include "platform/gtk/colour_scheme.h"

#include <cmath>

#include <gtk/gtk.h>

namespace corvane::platform {

ColourScheme desktop_scheme(std::optional<std::uint32_t> portal, bool gtk_prefers_dark) {
  if (portal == 1u) return ColourScheme::dark;
  if (portal == 2u) return ColourScheme::light;
  // A portal answer of 0, or any number but 1 and 2, ends here as well: (0, true) gives dark and
  // (0, false) gives none.
  return gtk_prefers_dark ? ColourScheme::dark : ColourScheme::none;
}

namespace {

double linear(double channel) {
  return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

// The portal answers ReadOne with the value, and the older Read with the value wrapped once more.
std::optional<std::uint32_t> portal_colour_scheme() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return std::nullopt;
  std::optional<std::uint32_t> scheme;
  for (const char* method : {"ReadOne", "Read"}) {
    // No auto-start and a short wait: start-up never hangs on a portal that is not running.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
        method, g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
    if (!reply) continue;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // Peels off as many variant layers as there are, so the answers of both methods end at the
    // same plain value.
    while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
      GVariant* inner = g_variant_get_variant(value);
      g_variant_unref(value);
      value = inner;
    }
    // Any other type leaves the scheme unset, and the loop goes on to the next method.
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) scheme = g_variant_get_uint32(value);
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
    if (scheme) break;
  }
  g_object_unref(bus);
  return scheme;
}

void on_theme_colour(WebKitWebView* view, GParamSpec*, gpointer) {
  GdkRGBA colour;
  if (!webkit_web_view_get_theme_color(view, &colour)) return;  // this page states no theme
  set_frames_dark(is_dark_colour(colour.red, colour.green, colour.blue));
}

}  // namespace

bool is_dark_colour(double red, double green, double blue) {
  // A grey of 0.4 on all channels gives about 0.133 and is dark; 0.5 gives about 0.214 and is not.
  return 0.2126 * linear(red) + 0.7152 * linear(green) + 0.0722 * linear(blue) < 0.18;
}

ColourScheme read_desktop_scheme() {
  // Must be a gboolean, since g_object_get writes an int-sized value through the pointer.
  gboolean prefers_dark = FALSE;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefers_dark, nullptr);
  }
  return desktop_scheme(portal_colour_scheme(), prefers_dark);
}

void set_frames_dark(bool dark) {
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  }
}

void follow_page_theme(WebKitWebView* view) {
  g_signal_connect(view, "notify::theme-color", G_CALLBACK(on_theme_colour), nullptr);
}

}  // namespace corvane::platform
