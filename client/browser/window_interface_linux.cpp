/*
 * Carries out the browser host's window requests with GTK. Each call of the returned callable
 * hands its request and one shared gtk_window_ops_t to run_ui_request on the calling thread.
 * Methods that touch a widget send a closure to the main thread through on_window and wait for its
 * answer. Off-screen window lookups and handler calls run on the calling thread.
 */
#include "client/browser/window_interface.h"

#include "client/browser/browser_linux.h"
#include "client/browser/event_handler.h"
#include "client/browser/osr_window.h"

namespace morvel::cef {

namespace {

class gtk_window_ops_t : public window_ops_t {
 public:
  explicit gtk_window_ops_t(web_t& web) : web_(web) {}

  void show(window_handle_t w) override {
    // The window is deiconified first, so a minimised window comes back as well as a hidden one.
    on_window(w, [](GtkWidget* window) {
      gtk_window_deiconify(GTK_WINDOW(window));
      gtk_widget_show_all(window);
    });
  }

  void hide(window_handle_t w) override {
    on_window(w, [](GtkWidget* window) { gtk_widget_hide(window); });
  }

  bool set_rect(window_handle_t w, int x, int y, int width, int h) override {
    // X11 has no empty or negative sizes; the smallest window stands for them.
    return on_window(w, [&](GtkWidget* window) {
      gtk_window_move(GTK_WINDOW(window), x, y);
      // A request of width 0 or -5 gives a 1-pixel-wide window. The result is false only when no
      // GTK window is found or the call does not run.
      gtk_window_resize(GTK_WINDOW(window), std::max(1, width), std::max(1, h));
    });
  }

  void was_resized(const std::string& wnd_id) override { web_.handler().was_resized(wnd_id); }

  bool is_osr_window(window_handle_t w) override { return web_.find_osr_window(w) != nullptr; }

  void set_drag_zone(window_handle_t w, const rect_t& zone) override {
    if (auto osr = web_.find_osr_window(w)) osr->set_drag_zone(zone);
  }

  void create_osr_window(const rect_t& r, const std::string& url, const std::string& name) override {
    OsrWindow::options_t o;
    o.rect = r;
    o.wnd_id = name;
    o.url = url;
    o.activating = false;
    o.switch_on_click = true;
    o.show_when_created = true;
    o.drag_zone = default_drag_zone;
    // This flag is what lets destroy_window destroy the window later; windows made otherwise
    // survive it.
    o.made_by_page = true;
    OsrWindow::create_osr_window(web_, o);
  }

  void close_browser(const std::string& wnd_id) override { web_.handler().close_browser(wnd_id); }

  // Only windows that pages made are destroyed; the others keep living
  // without their browser, as their owners expect.
  void destroy_window(window_handle_t w) override {
    auto osr = web_.find_osr_window(w);
    if (!osr || !osr->made_by_page()) return;
    on_window(w, [](GtkWidget* window) { gtk_widget_destroy(window); });
  }

 private:
  template <typename F>
  bool on_window(window_handle_t w, F&& f) {
    return web_.main_thread()
        .call_for([&] {
          // The window is looked up on the main thread. An id with no GTK window gives false
          // without calling f, and a call_for that yields no value also gives false through
          // value_or.
          GtkWidget* window = window_from_xid(w);
          if (!window) return false;
          f(window);
          return true;
        })
        .value_or(false);
  }

  web_t& web_;
};

}  // namespace

ui_int_t make_window_interface(web_t& web) {
  // The ops object is held by shared_ptr, so every copy of the callable uses one instance. That
  // instance keeps a reference to web, which must outlive it.
  auto ops = std::make_shared<gtk_window_ops_t>(web);
  return [ops](window_handle_t window, const std::string& wnd_id, const std::string& json) {
    return run_ui_request(*ops, window, wnd_id, json);
  };
}

}  // namespace morvel::cef
