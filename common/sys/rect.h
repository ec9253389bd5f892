// A pixel rectangle, edges inclusive on the left and top and exclusive on the
// right and bottom. Header-only: the client's window layers and the updater's
// window share it without linking anything.
#pragma once

namespace morvel {

struct rect_t {
  int left = 0, top = 0, right = 0, bottom = 0;

  // The rectangle of the given size with its top-left corner at (x, y).
  static constexpr rect_t at(int x, int y, int w, int h) { return {x, y, x + w, y + h}; }

  constexpr int width() const { return right - left; }
  constexpr int height() const { return bottom - top; }
  constexpr bool contains(int x, int y) const { return x >= left && y >= top && x < right && y < bottom; }
  bool operator==(const rect_t&) const = default;
};

}  // namespace morvel
