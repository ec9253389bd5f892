// Where web windows go: rectangles from a placement name within the primary
// display's work area, and the main window's size for the screen.
#pragma once

#include <string>

#include "common/sys/rect.h"

namespace morvel::app {

struct size_t2 {
  int width = 0, height = 0;
  bool operator==(const size_t2&) const = default;
};

// location: "right_bottom", "right_top", "left_bottom", "left_top", anything
// else centres. Full screen gives (0, 0) to the screen's size instead.
rect_t window_rect(const std::string& location, int w, int h, const rect_t& work_area,
                   bool fullscreen, const size_t2& screen);

// 2260 x 1560 on screens 4096 pixels wide or wider, else 1130 x 780.
size_t2 main_window_size(int screen_width);

}  // namespace morvel::app
