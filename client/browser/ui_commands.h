// The window interface: a page's UIInt request ({"op":...,"param":...}) turned
// into one of six operations on the window that hosts it.
#pragma once

#include <cstdint>
#include <string>

#include "client/browser/window_rules.h"
#include "common/sys/window_handle.h"

namespace morvel::cef {

// What the commands do to windows; the browser host implements it over GTK.
class window_ops_t {
 public:
  virtual ~window_ops_t() = default;
  virtual void show(window_handle_t window) = 0;
  virtual void hide(window_handle_t window) = 0;
  // Moves and sizes the window; false when it could not.
  virtual bool set_rect(window_handle_t window, int x, int y, int w, int h) = 0;
  virtual void was_resized(const std::string& wnd_id) = 0;
  // False for windows that are not off-screen windows.
  virtual bool is_osr_window(window_handle_t window) = 0;
  virtual void set_drag_zone(window_handle_t window, const rect_t& zone) = 0;
  virtual void create_osr_window(const rect_t& screen_rect, const std::string& url, const std::string& name) = 0;
  virtual void close_browser(const std::string& wnd_id) = 0;
  virtual void destroy_window(window_handle_t window) = 0;
};

// Runs one request. Text that is not JSON, an unknown op, a member of the
// wrong type or a negative unsigned member stops the command before it has any
// effect; nothing is reported and nothing is thrown. Always answers the empty
// text (the page gets no reply).
std::string run_ui_request(window_ops_t& ops, window_handle_t window, const std::string& wnd_id,
                           const std::string& request);

}  // namespace morvel::cef
