/*
 * Drives ball_keeper_t and keyboard_lock_step through fake_windows_t, which records every show,
 * raise and push instead of touching a display. The tests check six re-applications per reset, one
 * page push per visibility change, the flags that messages 2 to 5 set, and the restore of a
 * streaming window minimised by command. The fixture gives one keeper its state, the fake and a
 * line collector, and each test starts fresh.
 */
#include "client/app/ball_keeper.h"

#include <gtest/gtest.h>

#include <vector>

namespace morvel::app {
namespace {

struct fake_windows_t : ball_windows_t {
  // Any nonzero handle means the streaming window exists; tests set 0 to make it vanish and set
  // this value back to bring it again.
  window_handle_t vantor = 0x500001;
  bool minimized = false;
  bool ball = true;
  bool shown = false;
  int raises = 0;
  std::vector<std::string> pushes;

  window_handle_t find_vantor_window() override { return vantor; }
  bool is_minimized(window_handle_t) override { return minimized; }
  // A fixed size, so the line logged when the ball is unwanted is predictable: w=1920,h=1080.
  void window_size(window_handle_t, int& w, int& h) override { w = 1920, h = 1080; }
  bool ball_exists() override { return ball; }
  void show_ball(bool visible) override { shown = visible; }
  void raise_ball() override { ++raises; }
  void push_to_browser(const std::string& json) override { pushes.push_back(json); }
};

class BallKeeper : public ::testing::Test {
 protected:
  ball_state_t state;
  fake_windows_t windows;
  std::vector<std::string> lines;
  // Only the message text is collected and the level is dropped, so tests compare the logged lines
  // exactly.
  ball_keeper_t keeper{state, windows, [this](logger::level_t, const std::string& m) { lines.push_back(m); }};
  void runs(int n) {
    for (int i = 0; i < n; ++i) keeper.run();
  }
};

TEST_F(BallKeeper, AsksToRunAgainOnlyWhileItReapplies) {
  EXPECT_FALSE(keeper.run());  // page not ready
  keeper.on_state_message(2, 0);
  // Message 2 marks the page ready and zeroes the counter, and wanted is true by default, so
  // fetch_add returns 0 to 5 on these six runs; each is below the limit, so each re-applies and
  // returns true, and the seventh sees 6 and rests.
  for (int i = 0; i < ball_reapply_limit; ++i) EXPECT_TRUE(keeper.run()) << i;
  EXPECT_FALSE(keeper.run());
  state.wanted = false;
  EXPECT_FALSE(keeper.run());
}

TEST_F(BallKeeper, NothingBeforeTheBallPageIsReady) {
  runs(3);
  EXPECT_EQ(windows.raises, 0);
  EXPECT_TRUE(windows.pushes.empty());
}

TEST_F(BallKeeper, ReappliesSixTimesThenRestsUntilReset) {
  keeper.on_state_message(2, 0);
  // Twenty runs give only six raises: from the seventh run on, the counter is clamped back to 6
  // instead of growing.
  runs(20);
  EXPECT_EQ(windows.raises, 6);
  EXPECT_TRUE(windows.shown);
  EXPECT_EQ(state.reapply_count.load(), 6);

  windows.vantor = 0;  // the streaming window goes away: hidden, counter reset
  keeper.run();
  EXPECT_FALSE(windows.shown);
  EXPECT_EQ(state.reapply_count.load(), 0);

  windows.vantor = 0x500001;
  runs(10);
  // The run that hid the ball zeroed the counter, so ten more runs add exactly six raises: 6 + 6 =
  // 12.
  EXPECT_EQ(windows.raises, 12);

  keeper.on_state_message(4, 0);  // not wanted: hidden, counter reset, size logged
  keeper.run();
  EXPECT_FALSE(windows.shown);
  EXPECT_EQ(lines.back(), "w=1920,h=1080");
  // Message 3 wants the ball again, and the hiding run zeroed the counter, so six more raises: 12
  // + 6 = 18.
  keeper.on_state_message(3, 0);
  runs(10);
  EXPECT_EQ(windows.raises, 18);
}

TEST_F(BallKeeper, OnePushPerVisibilityChange) {
  keeper.on_state_message(2, 0);
  runs(10);
  windows.vantor = 0;
  runs(5);
  windows.vantor = 0x500001;
  runs(5);
  // Three pushes: shown on the first run, hidden when the window went, shown when it came back;
  // the runs in between push nothing because last_sent already matches.
  ASSERT_EQ(windows.pushes.size(), 3u);
  // Both the push and the nested reply are written compactly, so content is a quoted JSON string
  // and the keys appear in sorted order.
  EXPECT_EQ(windows.pushes[0],
            R"({"content":"{\"code\":0,\"data\":{\"ips\":{\"show_flg\":true},\"type\":\"ballshow\"},\"msg\":\"\"}","wnd_id":"hoverball"})");
  EXPECT_NE(windows.pushes[1].find("show_flg\\\":false"), std::string::npos);
  // The first hide while nothing was shown tells the page nothing.
  ball_state_t fresh;
  fake_windows_t w2;
  w2.vantor = 0;
  ball_keeper_t k2(fresh, w2, logger::null_log());
  fresh.page_ready = true;
  // last_sent starts false, so this first hide matches it and makes no push.
  k2.run();
  EXPECT_TRUE(w2.pushes.empty());
}

TEST_F(BallKeeper, ALoadedBallPageHearsTheCurrentState) {
  state.page_ready = true;  // the window exists before its page has loaded
  runs(10);
  ASSERT_EQ(windows.pushes.size(), 1u);  // went to a page still loading
  keeper.on_state_message(2, 0);         // the page has loaded
  runs(10);
  ASSERT_EQ(windows.pushes.size(), 2u);
  // The second push repeats the first because message 2 set last_sent back to false, and its
  // counter reset allows six more raises.
  EXPECT_EQ(windows.pushes[1], windows.pushes[0]);
  EXPECT_EQ(windows.raises, 12);
}

TEST_F(BallKeeper, NoBallWindowNoAction) {
  keeper.on_state_message(2, 0);
  windows.ball = false;
  runs(5);
  // run returns before the wanted check when no ball window exists, so neither a show nor a push
  // happens.
  EXPECT_EQ(windows.raises, 0);
  EXPECT_TRUE(windows.pushes.empty());
}

TEST_F(BallKeeper, RestoringAStreamingWindowMinimisedByCommandBringsTheBallBack) {
  keeper.on_state_message(2, 0);
  state.wanted = false;
  state.vantor_minimized_by_command = true;
  windows.minimized = true;
  // The streaming window stays minimised, so the restore rule does not fire and the unwanted ball
  // stays hidden.
  runs(3);
  EXPECT_FALSE(windows.shown);
  windows.minimized = false;  // the user restores it
  keeper.run();
  EXPECT_TRUE(state.wanted.load());
  EXPECT_FALSE(state.vantor_minimized_by_command.load());
  EXPECT_TRUE(windows.shown);
}

TEST_F(BallKeeper, WindowsKeyMessage) {
  // The fake window is present and not minimised, so arg 0 logs both lines and sets wanted to
  // false.
  keeper.on_state_message(5, 0);
  EXPECT_FALSE(state.wanted.load());
  keeper.on_state_message(5, 1);
  EXPECT_TRUE(state.wanted.load());
  windows.minimized = true;
  // A minimised streaming window logs only the first line and leaves wanted as it was.
  keeper.on_state_message(5, 0);
  EXPECT_TRUE(state.wanted.load());
  windows.vantor = 0;
  // With no streaming window the message is dropped before any log line, so five lines are logged,
  // not six.
  keeper.on_state_message(5, 0);
  EXPECT_TRUE(state.wanted.load());
  EXPECT_EQ(lines, (std::vector<std::string>{"press win key to show ball windows 1:0",
                                             "press win key to show ball windows 2:0",
                                             "press win key to show ball windows 1:1",
                                             "press win key to show ball windows 2:1",
                                             "press win key to show ball windows 1:0"}));
}

TEST(KeyboardLock, TogglesWithTheStreamingWindow) {
  std::atomic<bool> locked{false};
  std::vector<std::string> lines;
  auto log = [&](logger::level_t, const std::string& m) { lines.push_back(m); };
  // Nothing changes and nothing is logged until the visibility differs from the locked flag; only
  // the two flips log.
  EXPECT_EQ(keyboard_lock_step(false, locked, log), -1);
  EXPECT_EQ(keyboard_lock_step(true, locked, log), 1);
  EXPECT_EQ(keyboard_lock_step(true, locked, log), -1);
  EXPECT_EQ(keyboard_lock_step(false, locked, log), 0);
  EXPECT_EQ(keyboard_lock_step(false, locked, log), -1);
  EXPECT_EQ(lines, (std::vector<std::string>{"lock keyboard", "unlock keyboard"}));
}

}  // namespace
}  // namespace morvel::app
