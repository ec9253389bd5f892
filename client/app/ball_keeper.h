// The hover ball's rules: when the ball window is shown or hidden, how often
// its window state is re-applied over the streaming client's window, and when
// the ball page is told. Window work goes through ball_windows_t so the rules
// run without a display.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "common/log/logger.h"
#include "common/sys/window_handle.h"

namespace morvel::app {

// Flags shared by the frame's messages, the commands and the keeper; each is
// written with an atomic exchange and read without a lock.
struct ball_state_t {
  std::atomic<bool> page_ready{false};
  std::atomic<bool> main_created{false};
  std::atomic<bool> wanted{true};
  std::atomic<bool> vantor_minimized_by_command{false};
  std::atomic<bool> last_sent{false};
  std::atomic<std::int32_t> reapply_count{0};
};

class ball_windows_t {
 public:
  virtual ~ball_windows_t() = default;
  // The streaming client's window as the desktop last reported it; 0: none.
  virtual window_handle_t find_vantor_window() = 0;
  virtual bool is_minimized(window_handle_t window) = 0;
  virtual void window_size(window_handle_t window, int& width, int& height) = 0;
  virtual bool ball_exists() = 0;
  // Shows (restoring a minimised window) or hides the ball window.
  virtual void show_ball(bool visible) = 0;
  // Puts the ball window above everything and gives it the focus.
  virtual void raise_ball() = 0;
  // Delivers {"wnd_id":..,"content":..} like the page command to_browser.
  virtual void push_to_browser(const std::string& json) = 0;
};

// How many runs in a row re-apply the ball's window state.
inline constexpr std::int32_t ball_reapply_limit = 6;

class ball_keeper_t {
 public:
  ball_keeper_t(ball_state_t& state, ball_windows_t& windows, logger::log_func_t log);

  // One run of the periodic keeper. True when it re-applied the ball's state
  // and wants to run again soon; false when the run changed nothing and the
  // next run would not either until a flag, a window or the streaming
  // window's state changes.
  bool run();
  // Shows or hides the ball; the page hears of each change once.
  void set_ball_visible(bool visible);
  // Message 2025 with 2 to 5 (1 belongs to the main window).
  void on_state_message(long what, long arg);

 private:
  ball_state_t& state_;
  ball_windows_t& windows_;
  logger::log_func_t log_;
};

// The push that tells the ball page its visibility.
std::string ballshow_push(bool visible);

// Keyboard lock: given whether the streaming client is on screen, flips the
// locked flag and answers 1 (take the hotkeys), 0 (release them) or -1 (nothing).
int keyboard_lock_step(bool vantor_visible, std::atomic<bool>& locked, const logger::log_func_t& log);

}  // namespace morvel::app
