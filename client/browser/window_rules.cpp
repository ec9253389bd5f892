/*
 * Computes the hosting windows' geometry with no shared state: drag hit tests, request rectangles
 * summed with 32-bit wrapping, and the row spans of a rounded outline.
 */
#include "client/browser/window_rules.h"

#include <algorithm>
#include <cmath>

namespace morvel::cef {

rect_t dialog_drag_band(int client_width, int /*client_height*/) {
  // A client narrower than 35 pixels gets a right edge at or left of 0, so in_drag_band matches no
  // point.
  return rect_t{0, 0, client_width - 35, 50};
}

bool in_drag_band(const rect_t& band, int window_left, int window_top, int x, int y) {
  return window_left + band.left < x && x < window_left + band.right &&
         window_top + band.top < y && y < window_top + band.bottom;
}

bool in_drag_zone(const rect_t& zone, int x, int y) {
  if (zone.right <= zone.left) return y < zone.bottom;
  return zone.left < x && x < zone.right && zone.top < y && y < zone.bottom;
}

rect_t rect_from_request(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
  // Wrap like the 32-bit arithmetic the requests were written for, without
  // signed-overflow undefined behaviour.
  const auto add = [](std::int32_t a, std::uint32_t b) {
    // The unsigned sum wraps modulo 2^32, and converting back to int32 keeps the bits: 2147483647
    // + 1 gives -2147483648.
    return static_cast<int>(static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + b));
  };
  return rect_t{x, y, add(x, w), add(y, h)};
}

std::vector<row_span_t> rounded_outline(int width, int height, int ellipse_w, int ellipse_h) {
  std::vector<row_span_t> rows;
  if (width <= 0 || height <= 0) return rows;
  const double rx = std::min(ellipse_w, width) / 2.0;
  const double ry = std::min(ellipse_h, height) / 2.0;
  // For a 5 x 5 ellipse, rx = ry = 2.5 gives three corner rows per edge. Row 0 has dy 0.8, dx 0.6
  // and inset lround(1.0) = 1; row 1 rounds to 0.
  const int corner_rows = static_cast<int>(std::ceil(ry));
  const auto inset_at = [&](int row_from_edge) {
    // Distance of the row's centre from the ellipse centre, in ellipse units.
    const double dy = (ry - (row_from_edge + 0.5)) / ry;
    if (dy <= 0) return 0;
    const double dx = std::sqrt(std::max(0.0, 1.0 - dy * dy));
    return static_cast<int>(std::lround(rx - rx * dx));
  };
  for (int i = 0; i < corner_rows && i < height; ++i) rows.push_back({i, inset_at(i)});
  // Starting the bottom rows no higher than corner_rows keeps them from repeating top rows when
  // the height is under twice corner_rows.
  const int bottom_start = std::max(corner_rows, height - corner_rows);
  if (corner_rows < bottom_start) rows.push_back({corner_rows, 0});
  for (int y = bottom_start; y < height; ++y) rows.push_back({y, inset_at(height - 1 - y)});
  return rows;
}

}  // namespace morvel::cef
