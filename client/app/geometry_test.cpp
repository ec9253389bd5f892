/*
 * Checks window_rect with a 400 by 300 window, on a full work area and on one offset by panels,
 * together with the full-screen override and main_window_size's threshold.
 */
#include "client/app/geometry.h"

#include <gtest/gtest.h>

namespace morvel::app {
namespace {

TEST(Geometry, PlacementsOnAWorkArea) {
  const rect_t wa{0, 0, 1920, 1040};
  const size_t2 screen{1920, 1080};
  struct case_t {
    rect_t work;
    const char* location;
    rect_t expected;
  };
  // Right-top uses the area's width as its right edge: (1920 - 100) - 400 = 1420.
  const rect_t offset{100, 50, 1920, 1040};  // a panel on the left and at the top
  const case_t cases[] = {
      {wa, "", {760, 370, 1160, 670}},
      {wa, "center", {760, 370, 1160, 670}},
      {wa, "right_bottom", {1520, 740, 1920, 1040}},
      {wa, "right_top", {1520, 0, 1920, 300}},
      {wa, "left_bottom", {0, 740, 400, 1040}},
      {wa, "left_top", {0, 0, 400, 300}},
      {wa, "Right_Bottom", {760, 370, 1160, 670}},  // exact names only
      {offset, "right_bottom", {1520, 740, 1920, 1040}},
      {offset, "right_top", {1420, 50, 1820, 350}},
      {offset, "left_bottom", {100, 690, 500, 990}},
      {offset, "left_top", {100, 50, 500, 350}},
      {offset, "x", {710, 345, 1110, 645}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(window_rect(c.location, 400, 300, c.work, false, screen), c.expected) << c.location;
  }
  EXPECT_EQ(window_rect("right_top", 400, 300, wa, true, screen), (rect_t{0, 0, 1920, 1080}));
  // Odd leftovers truncate toward zero, also when the window is larger than the area.
  EXPECT_EQ(window_rect("", 401, 2001, wa, false, screen), (rect_t{759, -480, 1160, 1521}));
}

TEST(Geometry, MainWindowSize) {
  EXPECT_EQ(main_window_size(1920), (size_t2{1130, 780}));
  // 3840 is below the 4096 threshold, so the small size applies.
  EXPECT_EQ(main_window_size(3840), (size_t2{1130, 780}));
  EXPECT_EQ(main_window_size(4096), (size_t2{2260, 1560}));
}

}  // namespace
}  // namespace morvel::app
