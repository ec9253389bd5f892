// Dropped here against the engine-painted layered window it stands for: the
// paint, cursor and screen-point callbacks and the input forwarding (the view
// draws and takes input itself), the hide-on-16-bit-display rule (X11 visuals
// do not change colour depth at run time) and the keyboard hand-back to one
// game's window after a click.
#include "client/browser/osr_window.h"

#include <gdk/gdkx.h>

#include "client/browser/browser_linux.h"
#include "client/browser/event_handler.h"

namespace morvel::cef {

struct OsrWindow::gtk_t {
  GtkWidget* window = nullptr;
};

OsrWindow::OsrWindow(web_t& web, std::string wnd_id)
    : web_(web), wnd_id_(std::move(wnd_id)), gtk_(std::make_unique<gtk_t>()) {}

OsrWindow::~OsrWindow() = default;

void OsrWindow::set_drag_zone(const rect_t& zone) {
  std::lock_guard lock(zone_mutex_);
  zone_ = zone;
}

rect_t OsrWindow::drag_zone() const {
  std::lock_guard lock(zone_mutex_);
  return zone_;
}

namespace {

// A press in the drag zone moves the window instead of reaching the page.
gboolean on_press(GtkWidget* view, GdkEventButton* event, gpointer data) {
  auto* osr = static_cast<OsrWindow*>(data);
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  GtkWidget* window = gtk_widget_get_toplevel(view);
  if (event->button == 1 && osr->switch_on_click()) {
    // Shown without taking the focus; a click makes it the active window and
    // lets it take the keyboard from then on.
    gtk_window_set_accept_focus(GTK_WINDOW(window), TRUE);
    gtk_window_present_with_time(GTK_WINDOW(window), event->time);
  }
  if (event->button != 1) return FALSE;
  if (!in_drag_zone(osr->drag_zone(), static_cast<int>(event->x), static_cast<int>(event->y))) return FALSE;
  gtk_window_begin_move_drag(GTK_WINDOW(window), static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                             static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

}  // namespace

window_handle_t OsrWindow::create_osr_window(web_t& web, options_t o) {
  const auto handle = web.main_thread().call_for([&]() -> window_handle_t {
    auto osr = std::make_shared<OsrWindow>(web, o.wnd_id);
    osr->set_drag_zone(o.drag_zone);
    osr->switch_on_click_ = o.switch_on_click;
    osr->made_by_page_ = o.made_by_page;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* gwin = GTK_WINDOW(window);
    gtk_window_set_decorated(gwin, FALSE);
    gtk_widget_set_app_paintable(window, TRUE);
    // Per-pixel transparency where the screen has an alpha visual.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
      gtk_widget_set_visual(window, rgba);
    if (o.activating) {
      gtk_window_set_title(gwin, "");
    } else {
      gtk_window_set_title(gwin, "OSRWindow");
      gtk_window_set_accept_focus(gwin, FALSE);
      gtk_window_set_focus_on_map(gwin, FALSE);
      gtk_window_set_skip_taskbar_hint(gwin, TRUE);
      gtk_window_set_skip_pager_hint(gwin, TRUE);
    }
    gtk_window_move(gwin, o.rect.left, o.rect.top);
    gtk_window_set_default_size(gwin, std::max(1, o.rect.width()), std::max(1, o.rect.height()));
    gtk_widget_realize(window);
    osr->gtk_->window = window;
    osr->handle_ = gdk_x11_window_get_xid(gtk_widget_get_window(window));
    web.add_osr_window(osr->handle_, osr);

    std::weak_ptr<OsrWindow> weak = osr;
    auto on_created = o.on_created;
    const bool show = o.show_when_created;
    const std::string wnd_id = o.wnd_id;
    const bool made = web.create_osr_browser(window, o.url, [weak, on_created, show, wnd_id](const browser_ref_t& b) {
      auto self = weak.lock();
      if (self) {
        b->own_f5 = self->f5_reload_;
        g_signal_connect(b->view, "button-press-event", G_CALLBACK(on_press), self.get());
      }
      if (on_created) on_created();
      if (show && self) gtk_widget_show_all(self->gtk_->window);
      return wnd_id;
    });
    return made ? osr->handle_ : 0;
  });
  return handle.value_or(0);
}

}  // namespace morvel::cef
