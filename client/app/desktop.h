// Other programs' windows and the screen, on X11: the streaming client's
// window tracked from window-manager events, and the EWMH requests that show,
// hide, minimise, raise and focus any top-level window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "client/app/geometry.h"
#include "common/sys/window_handle.h"

namespace morvel::app {

class desktop_t {
 public:
  // On the main thread, after GTK is initialised.
  desktop_t();
  // Main thread: from now on the window manager's list is followed (the
  // streaming client's window and its state). Reads every window once, so
  // start-up asks for its main page first.
  void watch_windows();
  ~desktop_t();
  desktop_t(const desktop_t&) = delete;
  desktop_t& operator=(const desktop_t&) = delete;

  // Any thread: the streaming client's window as last reported by the window
  // manager, and whether it is minimised. No X11 round trip.
  window_handle_t vantor_window() const;
  bool vantor_minimized() const;
  // Called on the main thread whenever the tracked window or its state changes.
  void on_vantor_change(std::function<void()> callback);

  // Main thread only.
  rect_t work_area() const;  // of the primary monitor
  size_t2 screen_size() const;
  bool is_minimized(window_handle_t window) const;
  void window_size(window_handle_t window, int& width, int& height) const;
  // Restores a minimised window, else maps it.
  void show_normal(window_handle_t window);
  void hide(window_handle_t window);
  void minimize(window_handle_t window);
  // _NET_ACTIVE_WINDOW: raises and focuses.
  void activate(window_handle_t window);
  void set_above(window_handle_t window, bool above);
  // Sends a frame message (ORBIN_FRAME_MESSAGE) to the top-level window with
  // this exact title; false when there is none.
  bool post_frame_message(const char* title, long message, long first, long second);

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace morvel::app
