// Geometry rules of the hosting windows: drag band and drag zone hit tests,
// rectangles built from page requests, and the rounded-corner outline.
#pragma once

#include <cstdint>
#include <vector>

#include "common/sys/rect.h"

namespace morvel::cef {

// The zone an off-screen window starts with: the title bar the service's pages draw.
inline constexpr rect_t default_drag_zone{30, 0, 500, 60};

// A web dialog's drag band, relative to the window's top-left corner: the top
// 50 pixels of the client area, leaving the rightmost 35 for a page's close button
// (the service's pages draw their title bars to these sizes).
rect_t dialog_drag_band(int client_width, int client_height);

// Whether a screen point lies strictly inside the band shifted to the window's corner.
bool in_drag_band(const rect_t& band, int window_left, int window_top, int x, int y);

// Whether a client point is in an off-screen window's drag zone. A zone whose
// right edge is not right of its left edge spans the whole width above its
// bottom edge; otherwise the point must lie strictly inside.
bool in_drag_zone(const rect_t& zone, int x, int y);

// (x, y, x + w, y + h) with the sums done in 32 bits, as a page's request gives them.
rect_t rect_from_request(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h);

// One horizontal span per row of a window with rounded corners (corner
// ellipses of ellipse_w x ellipse_h): row y keeps [inset, width - inset).
struct row_span_t {
  int y;
  int inset;
};
// Rows that keep the full width are merged into one span with inset 0 that
// stands for every row from its y down to the next listed row.
std::vector<row_span_t> rounded_outline(int width, int height, int ellipse_w, int ellipse_h);

}  // namespace morvel::cef
