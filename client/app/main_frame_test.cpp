/*
 * Drives CMainFrame through fake window and dialog layers that log every call as text such as
 * "show 100", so each test reads back what the frame did. The fake system hands out handles from
 * 100 upward, shared by dialogs and off-screen windows. It reports a streaming client's window
 * only once a test sets vantor. The fixture wires config reads, page pushes and process ending to
 * plain members. Each test then issues page commands in JSON and checks replies, placements, event
 * order and ball state.
 */
#include "client/app/main_frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace morvel::app {
namespace {

// Each call that shows, hides, closes or minimises is logged with the dialog's handle into the
// system's shared event list, so the order across dialogs and plain windows stays visible in one
// place.
struct fake_dialog_t : web_dialog_t {
  window_handle_t id;
  std::string url;
  std::vector<std::string>* events;
  // Mirrors the keep-focus guard, letting tests see whether lock_screen switched it on or off.
  bool focus_guard = false;
  rect_t band;
  fake_dialog_t(window_handle_t i, std::string u, std::vector<std::string>* e) : id(i), url(std::move(u)), events(e) {}
  window_handle_t handle() const override { return id; }
  void show_front() override { events->push_back("front " + std::to_string(id)); }
  void hide() override { events->push_back("hide " + std::to_string(id)); }
  void close() override { events->push_back("close " + std::to_string(id)); }
  void minimize() override { events->push_back("min " + std::to_string(id)); }
  void maximize() override {}
  void restore() override {}
  void set_drag_band(const rect_t& b) override { band = b; }
  void set_title(const std::string&) override {}
  void outer_size(int& w, int& h) const override { w = h = 0; }
  bool keep_focus() const override { return focus_guard; }
  void start_keep_focus() override {
    focus_guard = true;
    events->push_back("guard on");
  }
  void stop_keep_focus() override {
    focus_guard = false;
    events->push_back("guard off");
  }
};

// The screen is 1920x1080 with a work area 1040 high; every placement and centring below is
// checked against that work area.
struct fake_system_t : window_system_t {
  std::vector<std::string> events;
  std::vector<dialog_request_t> dialogs;
  std::map<window_handle_t, std::shared_ptr<fake_dialog_t>> made;
  // next is the handle for the next dialog or off-screen window; vantor 0 means the streaming
  // client has no window.
  window_handle_t next = 100, vantor = 0;
  // Sum of all requested waits, so window searches cost no real time.
  int slept = 0;
  rect_t work_area() override { return {0, 0, 1920, 1040}; }
  size_t2 screen_size() override { return {1920, 1080}; }
  bool is_minimized(window_handle_t) override { return false; }
  void window_size(window_handle_t, int&, int&) override {}
  void show_normal(window_handle_t w) override { events.push_back("show " + std::to_string(w)); }
  void hide(window_handle_t w) override { events.push_back("hide " + std::to_string(w)); }
  void minimize(window_handle_t w) override { events.push_back("min " + std::to_string(w)); }
  void activate(window_handle_t w) override { events.push_back("activate " + std::to_string(w)); }
  void set_above(window_handle_t w, bool a) override {
    events.push_back((a ? "above " : "below ") + std::to_string(w));
  }
  void set_title(window_handle_t, const std::string&) override {}
  window_handle_t vantor_window() override { return vantor; }
  std::shared_ptr<web_dialog_t> create_dialog(dialog_request_t r) override {
    dialogs.push_back(r);
    auto d = std::make_shared<fake_dialog_t>(next++, r.url, &events);
    made[d->id] = d;
    return d;
  }
  window_handle_t create_osr(osr_request_t r) override {
    // Runs the creation callback before returning, as if the window came up at once.
    if (r.on_created) r.on_created();
    return next++;
  }
  void set_osr_f5(window_handle_t, bool) override {}
  void sleep_ms(int ms) override { slept += ms; }
};

class Frame : public ::testing::Test {
 protected:
  fake_system_t sys;
  std::map<std::string, std::string> config;
  int quits = 0;
  std::vector<std::string> pushes;
  std::unique_ptr<CMainFrame> frame;
  void SetUp() override {
    CMainFrame::collaborators_t parts;
    parts.windows = &sys;
    // Looks up "section/key" in config, so config["config/lock"] overrides the lock setting;
    // anything absent yields the caller's default.
    parts.read_config = [this](const std::string& s, const std::string& k, const std::string& d) {
      auto it = config.find(s + "/" + k);
      return it == config.end() ? d : it->second;
    };
    parts.push_to_browser = [this](const std::string& j) { pushes.push_back(j); };
    parts.end_processes = [this] { ++quits; };
    // A per-process name keeps parallel test runs from sharing one mapping.
    parts.mapfile_name = "frame_test_map_" + std::to_string(::getpid());
    frame = std::make_unique<CMainFrame>(std::move(parts));
  }
};

TEST_F(Frame, PopWndPlacesDialogsAndKeepsAnOpenPage) {
  const std::string ok = R"({"code":0,"data":"","msg":""})";
  // Centred in the work area: x = (1920 - 400) / 2 = 760, y = (1040 - 300) / 2 = 370.
  EXPECT_EQ(frame->pop_wnd(R"({"wnd_id":"w1","url":"x","width":400,"height":300})"), ok);
  // right_bottom puts the far corner on the work area's corner: 1920 - 400 = 1520, 1040 - 300 =
  // 740.
  EXPECT_EQ(frame->pop_wnd(R"({"wnd_id":"w2","url":"y","location":"right_bottom","width":400,"height":300})"), ok);
  ASSERT_EQ(sys.dialogs.size(), 2u);
  EXPECT_EQ(sys.dialogs[0].rect, (rect_t{760, 370, 1160, 670}));
  EXPECT_EQ(sys.dialogs[1].rect, (rect_t{1520, 740, 1920, 1040}));

  sys.events.clear();
  EXPECT_EQ(frame->pop_wnd(R"({"wnd_id":"w1","url":"other","width":400,"height":300})"), ok);
  EXPECT_EQ(sys.dialogs.size(), 2u);  // no new window, the page stays
  // Raised above the others and then put back below, so the page comes to the front without
  // staying on top.
  EXPECT_EQ(sys.events, (std::vector<std::string>{"show 100", "activate 100", "above 100", "below 100"}));

  const std::string bad = frame->pop_wnd(R"({"wnd_id":"w3","width":"abc"})");
  // A parse failure comes back as code -1 with a message that starts with the handler's name, and
  // creates nothing.
  EXPECT_EQ(bad.rfind(R"({"code":-1,"data":"","msg":"CMainFrame::handler_web_single_page)", 0), 0u) << bad;
  EXPECT_EQ(sys.dialogs.size(), 2u);
}

TEST_F(Frame, CloseIndexQuitsOtherIdsClose) {
  frame->pop_wnd(R"({"wnd_id":"w1","url":"x","width":10,"height":10})");
  EXPECT_EQ(frame->close_pop_wnd(R"({"wnd_id":"w1"})"), R"({"code":0,"data":"","msg":""})");
  EXPECT_EQ(sys.events.back(), "close 100");
  EXPECT_EQ(frame->find_wnd("w1"), 0u);
  EXPECT_EQ(quits, 0);
  // Closing the id index ends the client through end_processes instead of closing a window.
  frame->close_pop_wnd(R"({"wnd_id":"index"})");
  EXPECT_EQ(quits, 1);
  // Unknown ids and text that is not JSON still succeed.
  EXPECT_EQ(frame->hide_pop_wnd("nonsense"), R"({"code":0,"data":"","msg":""})");
}

TEST_F(Frame, MainWindowIsCreatedHiddenAndPublished) {
  frame->set_index_url("http://127.0.0.1:9980/html/index.html");
  frame->open_main_window("main", "main");
  ASSERT_EQ(sys.dialogs.size(), 1u);
  // 1130 by 780, centred: (1920 - 1130) / 2 = 395, (1040 - 780) / 2 = 130.
  EXPECT_EQ(sys.dialogs[0].rect, (rect_t{395, 130, 1525, 910}));
  EXPECT_EQ(sys.events.back(), "hide 100");
  EXPECT_EQ(sys.made[100]->band, (rect_t{0, 0, 1222, 80}));
  // The named shared memory now holds the main window's handle, 100.
  EXPECT_EQ(window_mapfile_t::read("frame_test_map_" + std::to_string(::getpid())), 100u);
  frame->close_mapfile();
  // Closing "main" quits the client.
  sys.dialogs[0].on_closed();
  EXPECT_EQ(quits, 1);
}

TEST_F(Frame, BlankOrEmptyIndexOpensNothing) {
  frame->set_index_url("blank");
  frame->open_main_window("main", "main");
  frame->set_index_url("");
  frame->open_main_window("main", "main");
  EXPECT_TRUE(sys.dialogs.empty());
}

TEST_F(Frame, LockScreenGuardFollowsTheSetting) {
  frame->pop_wnd(R"({"wnd_id":"lock","url":"x","width":10,"height":10})");
  auto& dlg = *sys.made[100];
  frame->lock_screen(R"({"wnd_id":"lock"})");
  // The second lock finds the guard already on and does not start it again.
  frame->lock_screen(R"({"wnd_id":"lock"})");
  EXPECT_EQ(std::count(sys.events.begin(), sys.events.end(), "guard on"), 1);
  EXPECT_TRUE(dlg.focus_guard);
  frame->unlock_screen(R"({"wnd_id":"lock"})");
  EXPECT_FALSE(dlg.focus_guard);
  // Unlocking drops the guard and hides the page.
  EXPECT_EQ(sys.events.back(), "hide 100");

  config["config/lock"] = "off";
  sys.events.clear();
  // With the setting off, the page is only brought to the front, the same four steps as a reopened
  // page.
  frame->lock_screen(R"({"wnd_id":"lock"})");
  EXPECT_FALSE(dlg.focus_guard);
  EXPECT_EQ(sys.events, (std::vector<std::string>{"show 100", "activate 100", "above 100", "below 100"}));
  EXPECT_EQ(frame->lock_screen(R"({"wnd_id":"none"})"), R"({"code":0,"data":"","msg":""})");
}

TEST_F(Frame, VantorWindowCommand) {
  EXPECT_EQ(frame->vantor_window(R"({"type":"show"})"),
            R"({"code":-1,"data":"","msg":"CMainFrame::vantor_windownot find vantor window"})");
  // No window found: the fake's summed waits come to 1500 ms.
  EXPECT_EQ(sys.slept, 1500);
  sys.vantor = 900;
  // minisize minimises the streaming window, marks it as minimised by command and stops wanting
  // the ball.
  frame->vantor_window(R"({"type":"minisize"})");
  EXPECT_FALSE(frame->ball_state().wanted.load());
  EXPECT_TRUE(frame->ball_state().vantor_minimized_by_command.load());
  EXPECT_NE(std::find(sys.events.begin(), sys.events.end(), "min 900"), sys.events.end());
}

TEST_F(Frame, TrayToggleFlipsTheBall) {
  frame->pop_wnd(R"({"wnd_id":"hoverball","url":"b","osr":true,"width":96,"height":96})");
  sys.vantor = 900;
  // The ball is wanted at the start; each toggle command flips it.
  EXPECT_TRUE(frame->ball_state().wanted.load());
  frame->on_message(cmd_toggle_ball, 0, 0);
  EXPECT_FALSE(frame->ball_state().wanted.load());
  frame->on_message(cmd_toggle_ball, 0, 0);
  EXPECT_TRUE(frame->ball_state().wanted.load());
}

TEST_F(Frame, AnIdNamingADialogAndAnOffscreenWindowReachesBoth) {
  frame->pop_wnd(R"({"wnd_id":"x","url":"d","width":10,"height":10})");
  frame->pop_wnd(R"({"wnd_id":"x","url":"o","osr":true,"width":10,"height":10})");
  // find_wnd prefers the dialog's handle while both kinds share the id.
  EXPECT_EQ(frame->find_wnd("x"), 100u);  // the dialog first
  sys.events.clear();
  frame->show_minsized(R"({"wnd_id":"x"})");
  // Both kinds are minimised, dialog first: 100 through the dialog, 101 through the window system.
  EXPECT_EQ(sys.events, (std::vector<std::string>{"min 100", "min 101"}));
  // Closing ends the dialog; the off-screen window is only hidden and stays known.
  sys.events.clear();
  frame->close_pop_wnd(R"({"wnd_id":"x"})");
  EXPECT_EQ(sys.events, (std::vector<std::string>{"close 100", "hide 101"}));
  EXPECT_EQ(frame->find_wnd("x"), 101u);
  EXPECT_TRUE(frame->has_window("x"));
}

TEST_F(Frame, HotkeysAndTheTrayMoveTheirWindows) {
  frame->pop_wnd(R"({"wnd_id":"main","url":"m","width":10,"height":10})");
  frame->pop_wnd(R"({"wnd_id":"hoverball","url":"b","osr":true,"width":96,"height":96})");
  sys.vantor = 900;
  sys.events.clear();
  // The slash hotkey hides the ball and minimises the streaming window, recording that a command
  // did it.
  frame->on_hotkey_slash();
  EXPECT_NE(std::find(sys.events.begin(), sys.events.end(), "hide 101"), sys.events.end());
  EXPECT_NE(std::find(sys.events.begin(), sys.events.end(), "min 900"), sys.events.end());
  EXPECT_TRUE(frame->ball_state().vantor_minimized_by_command.load());
  sys.events.clear();
  frame->toggle_ball();
  // Toggling the ball minimises the main dialog before anything else and also hides the ball.
  EXPECT_EQ(sys.events.front(), "min 100");
  EXPECT_NE(std::find(sys.events.begin(), sys.events.end(), "hide 101"), sys.events.end());
}

// Every keeper run applies "ball wanted" to the window itself: the ball's
// page may show or hide its window in between (UIInt), unknown to the frame.
TEST_F(Frame, TheKeeperAppliesBallWantedAtEveryRun) {
  frame->pop_wnd(R"({"wnd_id":"hoverball","url":"b","osr":true,"width":96,"height":96})");
  const std::string ball = std::to_string(frame->find_wnd("hoverball"));
  sys.vantor = 900;
  // Runs the keeper once and returns only the events of that run.
  const auto ran = [&] {
    sys.events.clear();
    frame->ball_keeper();
    return sys.events;
  };
  frame->on_message(msg_state, 4, 0);  // not wanted
  // Hidden again at each run, not only on the first run after the change.
  for (int run = 0; run < 3; ++run) {
    const auto events = ran();
    EXPECT_NE(std::find(events.begin(), events.end(), "hide " + ball), events.end()) << run;
  }
  frame->on_message(msg_state, 3, 0);  // wanted: shown while the styles are re-applied
  for (int run = 0; run < 3; ++run) {
    const auto events = ran();
    EXPECT_NE(std::find(events.begin(), events.end(), "show " + ball), events.end()) << run;
  }
  // Without a streaming window the ball is hidden at every run.
  sys.vantor = 0;
  // Even while wanted, the ball is hidden when there is no streaming window.
  for (int run = 0; run < 2; ++run) {
    const auto events = ran();
    EXPECT_NE(std::find(events.begin(), events.end(), "hide " + ball), events.end()) << run;
  }
  // The page hears of each change once.
  EXPECT_EQ(pushes.size(), 2u);
}

}  // namespace
}  // namespace morvel::app
