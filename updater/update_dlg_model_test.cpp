/*
 * Checks the bar's arithmetic and how each status changes the model, without a display.
 */
#include "updater/update_dlg_model.h"

#include <gtest/gtest.h>

namespace morvel {
namespace {

TEST(UpdateDlgModelTest, ProgressBarDrawing) {
  text_progress_t bar;
  bar.upper = 3;
  bar.pos = 2;
  // 2/3 truncates to 66%, and 2/3 of 555 to 370 pixels.
  EXPECT_EQ(bar.percent_text(), "66%");
  EXPECT_EQ(bar.fill_width(555), 370);
  bar.upper = 0;  // empty range: nothing drawn
  EXPECT_FALSE(bar.fill_width(555));
  EXPECT_EQ(bar.percent_text(), "");
}

TEST(UpdateDlgModelTest, StatusesChangeTextBarAndButtons) {
  update_dlg_model_t m;
  EXPECT_EQ(m.status_text(), text_starting);
  EXPECT_EQ(m.bar().upper, 100);
  // checking with current 0 takes its total as the range.
  m.on_progress(update_stauts_t::checking, 0, 9);
  EXPECT_EQ(m.bar().upper, 9);
  m.on_progress(update_stauts_t::downloading, 4, 9);
  EXPECT_EQ(m.status_text(), text_updating);
  EXPECT_EQ(m.bar().pos, 4);
  EXPECT_FALSE(m.close_visible());
  m.on_progress(update_stauts_t::failed, 5, 9);
  EXPECT_EQ(m.status_text(), text_failed);
  EXPECT_EQ(m.bar().fill, bar_failed_colour);
  EXPECT_TRUE(m.close_visible() && m.link_visible() && m.top_most());
  EXPECT_EQ(m.close_request(), update_dlg_model_t::close_t::none);
  // A value no case handles makes on_progress return false.
  EXPECT_FALSE(m.on_progress(static_cast<update_stauts_t>(4), 1, 1));

  update_dlg_model_t done;
  // A total of 0 leaves an empty range, so the finished bar draws nothing but still asks to close.
  done.on_progress(update_stauts_t::checking, 0, 0);
  done.on_progress(update_stauts_t::finished, 0, 0);
  EXPECT_EQ(done.status_text(), text_finished);
  EXPECT_FALSE(done.bar().fill_width(555));
  EXPECT_EQ(done.close_request(), update_dlg_model_t::close_t::ok);
}

}  // namespace
}  // namespace morvel
