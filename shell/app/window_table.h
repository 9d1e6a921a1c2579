#pragma once
// The program's five windows and their fixed parameters.
#include <string_view>

namespace corvane::app {

enum class WindowPolicy { general, vault };

struct WindowRow {
  std::string_view label;
  std::string_view page;
  std::string_view title;
  int width;
  int height;
  int min_width;  // 0: none
  int min_height;
  bool resizable;
  bool minimizable;
  bool always_on_top;
  WindowPolicy policy;
};

inline constexpr WindowRow launcher_window{"main", "index.html", "Corvane Vault", 440, 600, 0, 0, false, true, false, WindowPolicy::general};
inline constexpr WindowRow vault_window{"vault", "app.html", "Corvane Vault", 1120, 780, 900, 620, true, true, false, WindowPolicy::vault};
inline constexpr WindowRow about_window{"about", "about.html", "About Corvane Vault", 380, 340, 0, 0, false, false, false, WindowPolicy::general};
inline constexpr WindowRow outdated_window{"outdated", "outdated.html", "Update required", 420, 420, 0, 0, false, true, false, WindowPolicy::general};
inline constexpr WindowRow update_ready_window{"update-ready", "update-ready.html", "Update ready", 380, 360, 0, 0, false, false, true, WindowPolicy::general};

}  // namespace corvane::app
