/*
 * Implements the window system on Linux with GTK and the browser host. Each call moves its work to
 * the main thread through main_thread().call; the lambdas capture locals by reference and results
 * are read after call returns, so call must finish the work before returning. Handles that
 * window_from_xid maps to one of our windows are handled with GTK directly, and any other handle
 * goes to desktop_. dialog_t wraps one web dialog and forwards its commands the same way;
 * create_dialog builds it on the main thread and then creates its window and page.
 */
#include "client/app/window_system_linux.h"

#include <gtk/gtk.h>

#include <chrono>
#include <thread>

#include "client/browser/browser_linux.h"
#include "client/browser/osr_window.h"
#include "client/browser/web_dlg.h"

namespace morvel::app {

namespace {

// Null for a handle that is not one of our windows, which sends callers down the desktop path.
GtkWindow* our_window(window_handle_t xid) {
  GtkWidget* w = cef::window_from_xid(xid);
  return w ? GTK_WINDOW(w) : nullptr;
}

// A window not yet realised has no GdkWindow and counts as not minimised.
bool iconified(GtkWindow* w) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

// A web dialog of the browser host, driven from any thread.
class dialog_t : public web_dialog_t {
 public:
  dialog_t(cef::web_t& web, desktop_t& desktop, std::unique_ptr<cef::CefWebDlg> dlg)
      : web_(web), desktop_(desktop), dlg_(std::move(dlg)) {}
  ~dialog_t() override {
    // The window belongs to the main thread; so does its end.
    auto* raw = dlg_.release();
    // The raw pointer lets the lambda own the dialog after this object is gone; the delete is
    // queued, not waited for.
    web_.main_thread().post([raw] { delete raw; });
  }
  window_handle_t handle() const override { return handle_; }
  void show_front() override {
    on_main([this] { dlg_->show_front(); });
  }
  void hide() override {
    on_main([this] { dlg_->hide(); });
  }
  void close() override {
    on_main([this] { dlg_->close(); });
  }
  void minimize() override {
    on_main([this] {
      // Only our own windows can be minimised here; any other handle is ignored.
      if (GtkWindow* w = our_window(handle_)) gtk_window_iconify(w);
    });
  }
  void maximize() override {
    on_main([this] {
      const size_t2 s = desktop_.screen_size();
      dlg_->maximize(rect_t{0, 0, s.width, s.height});
    });
  }
  void restore() override {
    on_main([this] { dlg_->restore(); });
  }
  void set_drag_band(const rect_t& band) override {
    on_main([this, band] { dlg_->set_drag_band(band); });
  }
  void set_title(const std::string& title) override {
    on_main([this, title] {
      if (GtkWindow* w = our_window(handle_)) gtk_window_set_title(w, title.c_str());
    });
  }
  void outer_size(int& width, int& height) const override {
    // Frame extents include the decorations; for an unknown or unrealised window, width and height
    // keep the caller's values.
    on_main([&] {
      if (GtkWindow* w = our_window(handle_)) {
        if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w))) {
          GdkRectangle r;
          gdk_window_get_frame_extents(gdk, &r);
          width = r.width;
          height = r.height;
        }
      }
    });
  }
  // Read from the atomic flag with no trip to the main thread.
  bool keep_focus() const override { return keep_focus_; }
  void start_keep_focus() override {
    // The flag is set on the calling thread first, so keep_focus() reports true even before the
    // timer starts on the main thread.
    keep_focus_ = true;
    on_main([this] {
      dlg_->start_keep_focus_timer(100);
      dlg_->set_keep_focus(true);
    });
  }
  void stop_keep_focus() override {
    keep_focus_ = false;
    on_main([this] {
      dlg_->stop_keep_focus_timer();
      dlg_->set_keep_focus(false);
    });
  }

  // The callbacks are copied out of req so the wrapped lambdas do not refer to req after it is
  // gone; the text argument they receive is dropped.
  bool create(const dialog_request_t& req) {
    bool ok = false;
    on_main([&] {
      dlg_->set_show_in_taskbar(req.show_in_taskbar);
      auto created = req.on_created;
      auto closed = req.on_closed;
      ok = dlg_->create(req.rect, req.wnd_id, req.url,
                        [created](const std::string&) {
                          if (created) created();
                        },
                        [closed](const std::string&) {
                          if (closed) closed();
                        });
      handle_ = dlg_->window_handle();
    });
    // Fails when create reports failure or the dialog yields handle 0.
    return ok && handle_ != 0;
  }

 private:
  template <typename F>
  void on_main(F&& f) const {
    // Wrapped in std::function because call takes one; f is forwarded so a movable lambda is not
    // copied needlessly.
    web_.main_thread().call(std::function<void()>(std::forward<F>(f)));
  }
  cef::web_t& web_;
  desktop_t& desktop_;
  std::unique_ptr<cef::CefWebDlg> dlg_;
  window_handle_t handle_ = 0;
  std::atomic<bool> keep_focus_{false};
};

}  // namespace

gtk_window_system_t::gtk_window_system_t(cef::web_t& web, desktop_t& desktop) : web_(web), desktop_(desktop) {}

rect_t gtk_window_system_t::work_area() {
  rect_t r;
  web_.main_thread().call([&] { r = desktop_.work_area(); });
  return r;
}

size_t2 gtk_window_system_t::screen_size() {
  size_t2 s;
  web_.main_thread().call([&] { s = desktop_.screen_size(); });
  return s;
}

bool gtk_window_system_t::is_minimized(window_handle_t window) {
  // The vantor window's state comes from desktop_ with no trip to the main thread.
  if (window == desktop_.vantor_window()) return desktop_.vantor_minimized();
  bool result = false;
  web_.main_thread().call([&] {
    if (GtkWindow* w = our_window(window)) {
      result = iconified(w);
    } else {
      result = desktop_.is_minimized(window);
    }
  });
  return result;
}

void gtk_window_system_t::window_size(window_handle_t window, int& width, int& height) {
  web_.main_thread().call([&] { desktop_.window_size(window, width, height); });
}

void gtk_window_system_t::show_normal(window_handle_t window) {
  web_.main_thread().call([&] {
    if (GtkWindow* w = our_window(window)) {
      // Deiconifies before showing, so a minimised window comes back in its normal state.
      if (iconified(w)) gtk_window_deiconify(w);
      gtk_widget_show(GTK_WIDGET(w));
    } else {
      desktop_.show_normal(window);
    }
  });
}

void gtk_window_system_t::hide(window_handle_t window) {
  web_.main_thread().call([&] {
    if (GtkWindow* w = our_window(window)) {
      gtk_widget_hide(GTK_WIDGET(w));
    } else {
      desktop_.hide(window);
    }
  });
}

void gtk_window_system_t::minimize(window_handle_t window) {
  web_.main_thread().call([&] {
    if (GtkWindow* w = our_window(window)) {
      gtk_window_iconify(w);
    } else {
      desktop_.minimize(window);
    }
  });
}

void gtk_window_system_t::activate(window_handle_t window) {
  web_.main_thread().call([&] {
    if (GtkWindow* w = our_window(window)) {
      gtk_window_present(w);
    } else {
      desktop_.activate(window);
    }
  });
}

void gtk_window_system_t::set_above(window_handle_t window, bool above) {
  web_.main_thread().call([&] {
    if (GtkWindow* w = our_window(window)) {
      gtk_window_set_keep_above(w, above);
    } else {
      desktop_.set_above(window, above);
    }
  });
}

void gtk_window_system_t::bring_to_front(window_handle_t window, bool keep_above) {
  // The base class's four steps run inside a single call; they reach this class's overrides, which
  // call main_thread().call again from within it.
  web_.main_thread().call([&] { window_system_t::bring_to_front(window, keep_above); });
}

void gtk_window_system_t::set_title(window_handle_t window, const std::string& title) {
  web_.main_thread().call([&] {
    // Only our own windows get a title here; any other handle is ignored.
    if (GtkWindow* w = our_window(window)) gtk_window_set_title(w, title.c_str());
  });
}

window_handle_t gtk_window_system_t::vantor_window() { return desktop_.vantor_window(); }

std::shared_ptr<web_dialog_t> gtk_window_system_t::create_dialog(dialog_request_t request) {
  std::unique_ptr<cef::CefWebDlg> dlg;
  web_.main_thread().call([&] {
    // Built on the main thread with a blank page; the real URL is loaded later in create.
    dlg = std::make_unique<cef::CefWebDlg>(web_, "about:blank", nullptr, request.keep_frame, request.maximized);
  });
  // Null only if the main-thread call left dlg unset.
  if (!dlg) return nullptr;
  auto d = std::make_shared<dialog_t>(web_, desktop_, std::move(dlg));
  // On failure the shared pointer is dropped here, and the dialog's destructor queues its deletion
  // on the main thread.
  if (!d->create(request)) return nullptr;
  return d;
}

window_handle_t gtk_window_system_t::create_osr(osr_request_t request) {
  cef::OsrWindow::options_t o;
  o.rect = request.rect;
  o.wnd_id = request.wnd_id;
  o.on_created = request.on_created;
  o.url = request.url;
  o.activating = request.activating;
  // These are fixed for every request: no switching on click, hidden until shown, and an empty
  // drag zone.
  o.switch_on_click = false;
  o.show_when_created = false;
  o.drag_zone = rect_t{0, 0, 0, 0};
  return cef::OsrWindow::create_osr_window(web_, std::move(o));
}

void gtk_window_system_t::set_osr_f5(window_handle_t window, bool on) {
  // A handle with no off-screen window is ignored.
  if (auto osr = web_.find_osr_window(window)) osr->set_f5_reload(on);
}

// Sleeps on the calling thread, not the main thread.
void gtk_window_system_t::sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace morvel::app
