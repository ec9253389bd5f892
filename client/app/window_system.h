// What the main frame needs from the desktop and from the windows that host
// pages. Every call may come from any thread; the implementation does the
// work on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/app/geometry.h"
#include "common/sys/window_handle.h"

namespace morvel::app {

// A web dialog: a top-level window holding one view.
class web_dialog_t {
 public:
  virtual ~web_dialog_t() = default;
  virtual window_handle_t handle() const = 0;
  // Shown (restored when minimised), focused, raised, not kept on top.
  virtual void show_front() = 0;
  // Hidden and no longer kept on top.
  virtual void hide() = 0;
  // The close command: the dialog ends; for "main" its on_closed runs.
  virtual void close() = 0;
  virtual void minimize() = 0;
  // Maximized mode over (0, 0) to the screen's size.
  virtual void maximize() = 0;
  // Back to the rectangle it was created with.
  virtual void restore() = 0;
  // Relative to the window's top-left corner; dragging on.
  virtual void set_drag_band(const rect_t& band) = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void outer_size(int& width, int& height) const = 0;
  // The keep-in-front guard (timer 1 and keep_focus).
  virtual bool keep_focus() const = 0;
  virtual void start_keep_focus() = 0;
  virtual void stop_keep_focus() = 0;
};

struct dialog_request_t {
  std::string wnd_id, url, title;
  rect_t rect;
  bool keep_frame = false;       // is_resizing
  bool maximized = false;        // is_fullscreen
  bool show_in_taskbar = false;  // is_taskbar_ico
  std::function<void()> on_created;
  std::function<void()> on_closed;  // runs only for "main"
};

struct osr_request_t {
  std::string wnd_id, url;
  rect_t rect;
  bool activating = false;  // is_taskbar_ico
  std::function<void()> on_created;
};

class window_system_t {
 public:
  virtual ~window_system_t() = default;

  virtual rect_t work_area() = 0;
  virtual size_t2 screen_size() = 0;

  // Any top-level window, ours or another program's.
  virtual bool is_minimized(window_handle_t window) = 0;
  virtual void window_size(window_handle_t window, int& width, int& height) = 0;
  virtual void show_normal(window_handle_t window) = 0;  // restore when minimised, else show
  virtual void hide(window_handle_t window) = 0;
  virtual void minimize(window_handle_t window) = 0;
  virtual void activate(window_handle_t window) = 0;
  virtual void set_above(window_handle_t window, bool above) = 0;
  virtual void set_title(window_handle_t window, const std::string& title) = 0;
  // Shown (restored when minimised), raised and focused, set above the others
  // and, unless keep_above, back among them: the four steps above in order.
  // A system whose calls hop threads may take them in one go.
  virtual void bring_to_front(window_handle_t window, bool keep_above) {
    show_normal(window);
    activate(window);
    set_above(window, true);
    if (!keep_above) set_above(window, false);
  }

  // The streaming client's window as last seen; no round trip.
  virtual window_handle_t vantor_window() = 0;

  virtual std::shared_ptr<web_dialog_t> create_dialog(dialog_request_t request) = 0;
  // 0 when the window or its view could not be made.
  virtual window_handle_t create_osr(osr_request_t request) = 0;
  virtual void set_osr_f5(window_handle_t window, bool on) = 0;

  virtual void sleep_ms(int ms) = 0;
};

}  // namespace morvel::app
