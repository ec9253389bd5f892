// What the updater window shows, and how progress changes it: kept apart
// from the drawing so the rules can be checked without a display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/sys/rect.h"
#include "updater/update_types.h"

namespace morvel {

struct rgb_t {
  std::uint8_t r, g, b;
  bool operator==(const rgb_t&) const = default;
};

inline constexpr rgb_t bar_back_colour{15, 18, 33};   // also the percentage text
inline constexpr rgb_t bar_fill_colour{1, 254, 236};
inline constexpr rgb_t bar_failed_colour{99, 99, 99};
inline constexpr rgb_t status_text_colour{255, 255, 255};
inline constexpr rgb_t link_colour{8, 187, 183};

inline constexpr const char* update_dlg_title = "Tessaly云电脑";
inline constexpr const char* text_starting = "正在启动...";
inline constexpr const char* text_updating = "正在更新...";
inline constexpr const char* text_finished = "更新完成！";
inline constexpr const char* text_failed = "升级失败！";

// Pixel rectangles of the window and its parts.
inline constexpr int dlg_width = 610;
inline constexpr int dlg_height = 96;
inline constexpr rect_t bar_rect = rect_t::at(25, 45, 555, 14);
inline constexpr rect_t status_rect = rect_t::at(57, 22, 141, 14);
inline constexpr rect_t logo_rect = rect_t::at(27, 22, 23, 15);
inline constexpr rect_t close_rect = rect_t::at(590, 9, 14, 14);
inline constexpr rect_t link_rect = rect_t::at(141, 22, 308, 14);

// The text progress bar: range, position, colours.
struct text_progress_t {
  int lower = 0;
  int upper = 100;
  int pos = 0;
  rgb_t back = bar_back_colour;
  rgb_t fill = bar_fill_colour;
  rgb_t text = bar_back_colour;

  // Width of the filled part for a bar of the given width; none while the
  // range is empty (nothing is drawn then).
  std::optional<int> fill_width(int width) const;
  // The percentage shown, "%d%%" of the truncated fraction; empty while the range is empty.
  std::string percent_text() const;
};

class update_dlg_model_t {
 public:
  enum class close_t { none, ok };

  // Applies one progress message; returns true when something visible changed.
  bool on_progress(update_stauts_t status, std::uint32_t current, std::uint32_t total);

  const std::string& status_text() const { return status_text_; }
  const text_progress_t& bar() const { return bar_; }
  bool close_visible() const { return failed_; }
  bool link_visible() const { return failed_; }
  bool top_most() const { return failed_; }
  // Only a failed window may be closed by the user: while the update works,
  // ending the process would stop it half-way and never start the client.
  bool closable() const { return failed_; }
  close_t close_request() const { return close_; }

 private:
  std::string status_text_ = text_starting;
  text_progress_t bar_;
  bool failed_ = false;
  close_t close_ = close_t::none;
};

}  // namespace morvel
