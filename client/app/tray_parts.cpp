/*
 * Holds the toolkit-free pieces of the tray icon: the fixed menu both icon forms are built from,
 * and the conversion of decoded RGB or RGBA rows into the big-endian ARGB32 bytes of the
 * StatusNotifier pixmap.
 */
#include "client/app/tray_parts.h"

namespace morvel::app {

const std::vector<tray_menu_entry_t>& tray_menu() {
  // Built once and kept for the program's life, so menu indices stored elsewhere stay valid.
  static const std::vector<tray_menu_entry_t> entries{
      {"退出", tray_action_t::quit},
      {"显示/隐藏 悬浮球", tray_action_t::toggle_ball},
  };
  return entries;
}

std::vector<std::uint8_t> to_argb32_network(const std::uint8_t* pixels, std::size_t size, int width, int height,
                                            int rowstride, bool has_alpha) {
  const std::size_t channels = has_alpha ? 4 : 3;
  // Zero or negative sizes and a null buffer give an empty result before any arithmetic on them.
  if (!pixels || width <= 0 || height <= 0 || rowstride < 0) return {};
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  const auto stride = static_cast<std::size_t>(rowstride);
  // The last row may be cut to its pixels, as image decoders allocate it.
  if (stride < w * channels || (h - 1) * stride + w * channels > size) return {};
  std::vector<std::uint8_t> out;
  out.reserve(w * h * 4);
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* row = pixels + y * stride;
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint8_t* p = row + x * channels;
      // Alpha goes first; RGB input gets 0xff, fully opaque.
      out.push_back(has_alpha ? p[3] : 0xff);
      out.push_back(p[0]);
      out.push_back(p[1]);
      out.push_back(p[2]);
    }
  }
  return out;
}

}  // namespace morvel::app
