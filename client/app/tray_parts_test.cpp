/*
 * Checks the pixmap conversion against a table of small images: alpha and opaque input, padded
 * rows, a short last row, and sizes that do not fit the buffer, which must all give an empty
 * result.
 */
#include "client/app/tray_parts.h"

#include <gtest/gtest.h>

namespace morvel::app {
namespace {

using bytes = std::vector<std::uint8_t>;

TEST(TrayPixmap, ConvertsRowsToArgbInNetworkOrder) {
  struct case_t {
    const char* name;
    bytes pixels;
    int width, height, rowstride;
    bool alpha;
    bytes want;
  };
  // For example, "stride shorter than a row" has two RGBA pixels needing 8 bytes per row but a
  // stride of 4, so the result is empty.
  const case_t cases[] = {
      {"rgba pixel", {1, 2, 3, 4}, 1, 1, 4, true, {4, 1, 2, 3}},
      {"rgb is opaque", {1, 2, 3, 5, 6, 7}, 2, 1, 6, false, {255, 1, 2, 3, 255, 5, 6, 7}},
      // Rows padded to a multiple of 4: the padding is not a pixel.
      {"padded rows", {1, 2, 3, 9, 4, 5, 6, 9}, 1, 2, 4, false, {255, 1, 2, 3, 255, 4, 5, 6}},
      // The last row carries no padding.
      {"short last row", {1, 2, 3, 9, 4, 5, 6}, 1, 2, 4, false, {255, 1, 2, 3, 255, 4, 5, 6}},
      {"two rows of two", {1, 2, 3, 10, 4, 5, 6, 20, 7, 8, 9, 30, 11, 12, 13, 40}, 2, 2, 8, true,
       {10, 1, 2, 3, 20, 4, 5, 6, 30, 7, 8, 9, 40, 11, 12, 13}},
      {"buffer too small", {1, 2, 3, 4}, 2, 1, 8, true, {}},
      {"stride shorter than a row", {1, 2, 3, 4, 5, 6, 7, 8}, 2, 1, 4, true, {}},
      {"no pixels", {}, 0, 0, 0, true, {}},
  };
  for (const auto& c : cases) {
    // The case name is streamed into each failure message so the failing row can be told apart.
    EXPECT_EQ(to_argb32_network(c.pixels.data(), c.pixels.size(), c.width, c.height, c.rowstride, c.alpha), c.want)
        << c.name;
  }
}

}  // namespace
}  // namespace morvel::app
