#pragma once
// Light or dark window frames: what the desktop prefers, and the header bars following the
// theme each page states with its theme colour.
#include <cstdint>
#include <optional>

#include <webkit2/webkit2.h>

#include "platform/webview_host.h"

namespace corvane::platform {

// The settings portal's org.freedesktop.appearance color-scheme (1 dark, 2 light, 0 none),
// absent when there is no portal; then GTK's own dark preference, which has no "light".
ColourScheme desktop_scheme(std::optional<std::uint32_t> portal, bool gtk_prefers_dark);

// A page colour is dark when its relative luminance (sRGB, 0..1 channels) is below a mid
// grey's (0.18, lightness 50).
bool is_dark_colour(double red, double green, double blue);

// Main thread, after GTK is initialised and before the program changes GTK's dark preference.
ColourScheme read_desktop_scheme();

// Sets every window's frame dark or light: the page default (dark) unless the desktop prefers
// light, then each time a page of the view states its theme colour.
void set_frames_dark(bool dark);
void follow_page_theme(WebKitWebView* view);

}  // namespace corvane::platform
