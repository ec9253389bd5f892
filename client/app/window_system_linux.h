// The window system of the client on GTK and X11: hosting windows from the
// browser host, other programs' windows through the desktop tracker. Every
// call hops to the main thread.
#pragma once

#include <memory>

#include "client/app/desktop.h"
#include "client/app/window_system.h"

namespace morvel::cef {
class web_t;
}

namespace morvel::app {

class gtk_window_system_t : public window_system_t {
 public:
  gtk_window_system_t(cef::web_t& web, desktop_t& desktop);

  rect_t work_area() override;
  size_t2 screen_size() override;
  bool is_minimized(window_handle_t window) override;
  void window_size(window_handle_t window, int& width, int& height) override;
  void show_normal(window_handle_t window) override;
  void hide(window_handle_t window) override;
  void minimize(window_handle_t window) override;
  void activate(window_handle_t window) override;
  void set_above(window_handle_t window, bool above) override;
  // One trip to the main thread: the page-loaded path shows the main window
  // while that thread is busy with the fresh page.
  void bring_to_front(window_handle_t window, bool keep_above) override;
  void set_title(window_handle_t window, const std::string& title) override;
  window_handle_t vantor_window() override;
  std::shared_ptr<web_dialog_t> create_dialog(dialog_request_t request) override;
  window_handle_t create_osr(osr_request_t request) override;
  void set_osr_f5(window_handle_t window, bool on) override;
  void sleep_ms(int ms) override;

 private:
  cef::web_t& web_;
  desktop_t& desktop_;
};

}  // namespace morvel::app
