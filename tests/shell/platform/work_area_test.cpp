/*
 * Checks how a requested window size and its minimum are reduced to fit a screen's work area, with
 * the frame's height taken off the available height first.
 */
#include "platform/gtk/work_area.h"

#include <gtest/gtest.h>

namespace corvane::platform {

// Found by argument lookup, so outside the unnamed namespace.
bool operator==(const PageSize& a, const PageSize& b) {
  return a.width == b.width && a.height == b.height && a.min_width == b.min_width && a.min_height == b.min_height;
}

namespace {

// At 960 by 540 with a frame of 46, the height left is 494. The width drops from 1120 to 960, and
// the minimum height from 620 to 494, while the minimum width of 900 still fits. An area of 0 by 0
// changes nothing, and 40 - 46 is raised to 1.
TEST(WorkArea, WindowsShrinkToFitTheirMinimumWithThem) {
  const PageSize vault{1120, 780, 900, 620};
  struct Case {
    const char* name;
    PageSize asked;
    int area_width, area_height, frame;
    PageSize expected;
  } cases[] = {
      {"fits as asked", vault, 1920, 1050, 46, vault},
      {"exactly fits", vault, 1120, 826, 46, vault},
      {"1920x1080 at scale 2", vault, 960, 540, 46, {960, 494, 900, 494}},
      {"narrow below the minimum", vault, 800, 1000, 46, {800, 780, 800, 620}},
      {"fixed launcher at scale 2", {440, 600, 0, 0}, 960, 510, 46, {440, 464, 0, 0}},
      {"no work area known", vault, 0, 0, 46, vault},
      {"a header bar taller than the area", vault, 960, 40, 46, {960, 1, 900, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_to_work_area(c.asked, c.area_width, c.area_height, c.frame), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace corvane::platform
