#pragma once
// What the program needs from the desktop session before its first window: a display to
// show windows on, and its icon for every window.
#include <filesystem>
#include <string>
#include <vector>

namespace corvane::platform {

// Why no window can be shown, as a sentence: from the DISPLAY and WAYLAND_DISPLAY the program
// was started with (nullptr: unset), or from its own environment.
std::string no_display_reason(const char* x11_display, const char* wayland_display);
std::string no_display_reason();

// Every window created afterwards carries the icon in these sizes; when none of the files can
// be read, the desktop theme's icon named icon_name.
void set_window_icons(const std::vector<std::filesystem::path>& files, const std::string& icon_name);

}  // namespace corvane::platform
