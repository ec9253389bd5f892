#include "client/browser/window_rules.h"

#include <gtest/gtest.h>

namespace morvel::cef {
namespace {

TEST(window_rules, dialog_band_hit_test) {
  // A dialog at (100,100)-(900,700): the band runs from its corner to (765, 50).
  const rect_t band = dialog_drag_band(800, 600);
  EXPECT_EQ(band, (rect_t{0, 0, 765, 50}));
  struct case_t {
    int x, y;
    bool in;
  } cases[] = {
      {150, 120, true},   // inside
      {880, 120, false},  // the close-button strip
      {100, 120, false},  // on the left edge: strictly inside only
      {150, 150, false},  // on the bottom edge
      {864, 149, true},   // last pixel inside
      {150, 160, false},  // below
  };
  for (const auto& c : cases)
    EXPECT_EQ(in_drag_band(band, 100, 100, c.x, c.y), c.in) << c.x << "," << c.y;
}

TEST(window_rules, zone_hit_test) {
  struct case_t {
    rect_t zone;
    int x, y;
    bool in;
  } cases[] = {
      {default_drag_zone, 100, 30, true},
      {default_drag_zone, 10, 30, false},
      {default_drag_zone, 100, 70, false},
      {default_drag_zone, 30, 30, false},  // edges are outside
      {{0, 0, 0, 40}, 5000, 39, true},     // empty width: everything above the bottom
      {{0, 0, 0, 40}, 0, 40, false},
      {{50, 10, 50, 40}, -20, 0, true},    // right == left counts as full width, top ignored
      {{50, 10, 20, 40}, 30, 20, true},    // right < left too
  };
  for (const auto& c : cases) EXPECT_EQ(in_drag_zone(c.zone, c.x, c.y), c.in) << c.x << "," << c.y;
}

TEST(window_rules, rect_from_request_wraps_in_32_bits) {
  EXPECT_EQ(rect_from_request(10, 20, 300, 400), (rect_t{10, 20, 310, 420}));
  EXPECT_EQ(rect_from_request(-10, 5, 0, 0), (rect_t{-10, 5, -10, 5}));
  EXPECT_EQ(rect_from_request(2147483647, 0, 1, 0).right, -2147483647 - 1);
}

TEST(window_rules, rounded_outline_is_symmetric_and_full_in_the_middle) {
  const auto rows = rounded_outline(200, 100, 5, 5);
  ASSERT_GE(rows.size(), 3u);
  EXPECT_GT(rows.front().inset, 0);
  EXPECT_EQ(rows.front().y, 0);
  EXPECT_GT(rows.back().inset, 0);
  EXPECT_EQ(rows.back().y, 99);
  const std::size_t n = rows.size();
  for (std::size_t i = 0; i < n / 2; ++i) EXPECT_EQ(rows[i].inset, rows[n - 1 - i].inset);
  bool has_full = false;
  for (const auto& r : rows) has_full |= (r.inset == 0 && r.y > 0 && r.y < 99);
  EXPECT_TRUE(has_full);
  EXPECT_TRUE(rounded_outline(0, 10, 5, 5).empty());
}

}  // namespace
}  // namespace morvel::cef
