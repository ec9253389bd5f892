/*
 * Turns progress messages into the window's state, which the window reads back to draw and to
 * decide when it may close.
 */
#include "updater/update_dlg_model.h"

#include <cstdio>

namespace morvel {

std::optional<int> text_progress_t::fill_width(int width) const {
  // An empty or inverted range gives none, which also keeps the division below from dividing by
  // zero.
  if (upper <= lower) return std::nullopt;
  const double fraction = static_cast<double>(pos - lower) / static_cast<double>(upper - lower);
  // Truncates: 2 of 3 on a 555-pixel bar gives 370.
  return static_cast<int>(fraction * width);
}

std::string text_progress_t::percent_text() const {
  if (upper <= lower) return {};
  const double fraction = static_cast<double>(pos - lower) / static_cast<double>(upper - lower);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d%%", static_cast<int>(fraction * 100));
  return buf;
}

bool update_dlg_model_t::on_progress(update_stauts_t status, std::uint32_t current, std::uint32_t total) {
  const int pos = static_cast<int>(current);
  switch (status) {
    case update_stauts_t::checking:
      // current 0 opens a run: range 0..total, position 0, normal colours; the text stays.
      if (current == 0) {
        bar_.lower = 0;
        bar_.upper = static_cast<int>(total);
        bar_.pos = 0;
        bar_.back = bar_back_colour;
        bar_.fill = bar_fill_colour;
      } else {
        status_text_ = text_starting;
        bar_.pos = pos;
      }
      return true;
    case update_stauts_t::downloading:
    case update_stauts_t::replacing:
      status_text_ = text_updating;
      bar_.pos = pos;
      return true;
    case update_stauts_t::finished:
      status_text_ = text_finished;
      bar_.pos = pos;
      close_ = close_t::ok;
      return true;
    case update_stauts_t::failed:
      status_text_ = text_failed;
      bar_.pos = pos;
      bar_.fill = bar_failed_colour;
      failed_ = true;
      return true;
  }
  // A value outside the handled cases reaches here and changes nothing.
  return false;
}

}  // namespace morvel
