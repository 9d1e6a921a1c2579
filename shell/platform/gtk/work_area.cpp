/*
 * Reads the size of a monitor's work area and shrinks a requested page size to fit such an area.
 * The two functions are independent: the caller passes the measured area on together with the
 * height of its header bar.
 */
#include "platform/gtk/work_area.h"

#include <algorithm>

#include <gtk/gtk.h>

namespace corvane::platform {

// For example, 1200x900 with minimum 800x600 on a 1024x600 area under a 40 px frame becomes
// 1024x560 with minimum 800x560.
PageSize fit_to_work_area(const PageSize& asked, int area_width, int area_height, int frame_height) {
  if (area_width <= 0 || area_height <= 0) return asked;
  const int max_width = std::max(1, area_width);
  // A negative frame height counts as 0, and a frame taller than the area still leaves one pixel.
  const int max_height = std::max(1, area_height - std::max(0, frame_height));
  PageSize fitted = asked;
  fitted.width = std::min(asked.width, max_width);
  fitted.height = std::min(asked.height, max_height);
  // Compared with the fitted size, so the minimum cannot exceed it; 0 stays 0.
  fitted.min_width = std::min(asked.min_width, fitted.width);
  fitted.min_height = std::min(asked.min_height, fitted.height);
  return fitted;
}

std::optional<WorkArea> primary_work_area() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return WorkArea{area.width, area.height};
}

}  // namespace corvane::platform
