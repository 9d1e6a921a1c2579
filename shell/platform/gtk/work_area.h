#pragma once
// Windows never open larger than the monitor's work area, whatever the scale: the sizes the
// window table asks for are shrunk to fit, minimum included.
#include <optional>

namespace corvane::platform {

struct PageSize {
  int width = 0;
  int height = 0;
  int min_width = 0;  // 0: none
  int min_height = 0;
};

// The page size on a work area of area_width x area_height (logical pixels), below a header bar
// of frame_height: as asked where it fits, else shrunk to the area, and the minimum with it.
PageSize fit_to_work_area(const PageSize& asked, int area_width, int area_height, int frame_height);

struct WorkArea {
  int width = 0;
  int height = 0;
};

// The work area of the primary monitor (else the first), in logical pixels; none without a display.
std::optional<WorkArea> primary_work_area();

}  // namespace corvane::platform
