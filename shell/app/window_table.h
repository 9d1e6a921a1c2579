/*
 * Describes each window as a compile-time row, which WindowManager copies into a window spec when
 * it creates that window.
 */
#pragma once
// The program's five windows and their fixed parameters.
#include <string_view>

#include "app/shell_texts.h"

namespace corvane::app {

// Selects the navigation callback: vault can trigger a sign-out as well as open links externally,
// general only the latter.
enum class WindowPolicy { general, vault };

struct WindowRow {
  // Also the key of the saved geometry. open_outdated repeats three labels as literals, so a
  // renamed label must change there too.
  std::string_view label;
  std::string_view page;
  ShellText title;
  int width;
  int height;
  int min_width;  // 0: none
  int min_height;
  bool resizable;
  bool minimizable;
  bool always_on_top;
  WindowPolicy policy;
};

// The three flags are resizable, minimizable and always_on_top, so this window can be minimized
// but not resized.
inline constexpr WindowRow launcher_window{"main", "index.html", texts::product, 440, 600, 0, 0, false, true, false, WindowPolicy::general};
inline constexpr WindowRow vault_window{"vault", "app.html", texts::product, 1120, 780, 900, 620, true, true, false, WindowPolicy::vault};
inline constexpr WindowRow about_window{"about", "about.html", texts::about, 380, 340, 0, 0, false, false, false, WindowPolicy::general};
inline constexpr WindowRow outdated_window{"outdated", "outdated.html", texts::update_required, 420, 420, 0, 0, false, true, false, WindowPolicy::general};
inline constexpr WindowRow update_ready_window{"update-ready", "update-ready.html", texts::update_ready, 380, 360, 0, 0, false, false, true, WindowPolicy::general};

}  // namespace corvane::app
