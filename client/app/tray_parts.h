// What the tray icon shows, free of any toolkit: its menu and its picture in
// the form the D-Bus tray protocol carries.
#pragma once

#include <cstdint>
#include <vector>

namespace morvel::app {

enum class tray_action_t { quit, toggle_ball };

struct tray_menu_entry_t {
  const char* label;
  tray_action_t action;
};

// The menu, top to bottom; both kinds of tray icon build theirs from it.
const std::vector<tray_menu_entry_t>& tray_menu();

// Rows of 8-bit RGB or RGBA pixels (as image decoders hand them out, alpha
// not premultiplied, rows rowstride bytes apart) as ARGB32 in network byte
// order, the pixmap form of StatusNotifierItem. Without alpha the picture is
// opaque. Empty when the sizes do not fit the buffer.
std::vector<std::uint8_t> to_argb32_network(const std::uint8_t* pixels, std::size_t size, int width, int height,
                                            int rowstride, bool has_alpha);

}  // namespace morvel::app
