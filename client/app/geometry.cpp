#include "client/app/geometry.h"

namespace morvel::app {

rect_t window_rect(const std::string& location, int w, int h, const rect_t& wa, bool fullscreen,
                   const size_t2& screen) {
  if (fullscreen) return {0, 0, screen.width, screen.height};
  // Some placements measure from the work area's size rather than its edges;
  // kept so that pages placing windows by these names see the same positions.
  if (location == "right_bottom") return {wa.right - w, wa.bottom - h, wa.right, wa.bottom};
  if (location == "right_top") return {(wa.right - wa.left) - w, wa.top, wa.right - wa.left, wa.top + h};
  if (location == "left_bottom")
    return {wa.left, (wa.bottom - wa.top) - h, wa.left + w, wa.bottom - wa.top};
  if (location == "left_top") return {wa.left, wa.top, wa.left + w, wa.top + h};
  const int left = ((wa.right - wa.left) - w) / 2;
  const int top = ((wa.bottom - wa.top) - h) / 2;
  return {left, top, left + w, top + h};
}

size_t2 main_window_size(int screen_width) {
  if (screen_width >= 4096) return {2260, 1560};
  return {1130, 780};
}

}  // namespace morvel::app
