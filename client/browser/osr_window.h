// An off-screen window: an undecorated, transparent top-level window showing
// one page, dragged by a zone of its page (its title bar). The engine draws
// the page straight into the window, so nothing is painted by hand and input
// reaches the page directly.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "client/browser/web.h"
#include "client/browser/window_rules.h"

namespace morvel::cef {

// The transparent pop-up window. It keeps the system's name (no off-screen rendering
// here): crash reports name it, and the service's triage sorts them by those names.
class OsrWindow : public std::enable_shared_from_this<OsrWindow> {
 public:
  struct options_t {
    rect_t rect;  // screen coordinates
    std::string wnd_id;
    std::function<void()> on_created;
    std::string url;
    bool activating = false;  // takes focus and shows in the taskbar
    bool switch_on_click = false;
    bool show_when_created = false;
    rect_t drag_zone = default_drag_zone;
    // Made by a page's browser_create: its browser_close destroys the window.
    bool made_by_page = false;
  };

  // Creates the window and its browser (any thread; the work runs on the
  // main thread). Returns the window's X11 id, 0 when the window or the
  // browser could not be made.
  static window_handle_t create_osr_window(web_t& web, options_t options);

  void set_drag_zone(const rect_t& zone);
  rect_t drag_zone() const;
  void set_f5_reload(bool on) { *f5_reload_ = on; }
  bool switch_on_click() const { return switch_on_click_; }
  bool made_by_page() const { return made_by_page_; }
  const std::string& wnd_id() const { return wnd_id_; }
  window_handle_t window_handle() const { return handle_; }

  // Platform part: the window widget. Main thread only.
  struct gtk_t;

  OsrWindow(web_t& web, std::string wnd_id);
  ~OsrWindow();

 private:
  web_t& web_;
  std::string wnd_id_;
  window_handle_t handle_ = 0;
  bool switch_on_click_ = false;
  bool made_by_page_ = false;
  // Its view's F5 flag; off until its owner sets it.
  std::shared_ptr<std::atomic<bool>> f5_reload_ = std::make_shared<std::atomic<bool>>(false);
  mutable std::mutex zone_mutex_;
  rect_t zone_ = default_drag_zone;
  std::unique_ptr<gtk_t> gtk_;
};

}  // namespace morvel::cef
