#include "client/browser/web_dlg.h"

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>

#include "client/browser/browser_linux.h"
#include "client/browser/event_handler.h"

namespace morvel::cef {

struct CefWebDlg::gtk_t {
  GtkWidget* window = nullptr;
  guint keep_focus_timer = 0;
  bool maximizing = false;  // our own maximize, not the user's command
  int shaped_w = -1, shaped_h = -1;
  // A press in the drag band, waiting to become a move or an ordinary click.
  bool press_pending = false;
  double press_x = 0, press_y = 0;            // in the view
  double press_x_root = 0, press_y_root = 0;  // on the screen

  // Rounded corners: the window's shape follows the outline at every size.
  static void shape(GtkWidget* window, int w, int h) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk) return;
    cairo_region_t* region = cairo_region_create();
    const auto rows = rounded_outline(w, h, 5, 5);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const int next = i + 1 < rows.size() ? rows[i + 1].y : h;
      const cairo_rectangle_int_t r{rows[i].inset, rows[i].y, w - 2 * rows[i].inset, next - rows[i].y};
      if (r.width > 0 && r.height > 0) cairo_region_union_rectangle(region, &r);
    }
    gdk_window_shape_combine_region(gdk, region, 0, 0);
    cairo_region_destroy(region);
  }

  static bool is_maximized(GtkWidget* window) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_MAXIMIZED);
  }

  static void place(GtkWindow* window, const rect_t& rect) {
    gtk_window_move(window, rect.left, rect.top);
    gtk_window_resize(window, std::max(1, rect.width()), std::max(1, rect.height()));
  }

  static gboolean on_configure(GtkWidget* window, GdkEventConfigure* event, gpointer data) {
    auto* dlg = static_cast<CefWebDlg*>(data);
    if (!dlg->keep_frame_ && !dlg->maximized_ && (event->width != dlg->gtk_->shaped_w || event->height != dlg->gtk_->shaped_h)) {
      dlg->gtk_->shaped_w = event->width;
      dlg->gtk_->shaped_h = event->height;
      shape(window, event->width, event->height);
    }
    return FALSE;
  }

  // The page sees every press in the band as usual; the window-manager move
  // starts only once the pointer travels past the drag threshold with the
  // button held, so a button in the band still gets its click.
  static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* dlg = static_cast<CefWebDlg*>(data);
    // A double press comes right after its own plain press, already handled
    // here; clearing the pending move on it would cancel a quick second drag.
    if (event->type != GDK_BUTTON_PRESS) return FALSE;
    dlg->gtk_->press_pending = false;
    if (!dlg->drag_enabled_ || event->button != 1) return FALSE;
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gtk_widget_get_window(dlg->gtk_->window), &frame);
    if (!in_drag_band(dlg->drag_band_, frame.x, frame.y, static_cast<int>(event->x_root),
                      static_cast<int>(event->y_root))) {
      return FALSE;
    }
    dlg->gtk_->press_pending = true;
    dlg->gtk_->press_x = event->x;
    dlg->gtk_->press_y = event->y;
    dlg->gtk_->press_x_root = event->x_root;
    dlg->gtk_->press_y_root = event->y_root;
    return FALSE;
  }

  static gboolean on_motion(GtkWidget* view, GdkEventMotion* event, gpointer data) {
    auto* dlg = static_cast<CefWebDlg*>(data);
    gtk_t& g = *dlg->gtk_;
    if (!g.press_pending) return FALSE;
    if (!(event->state & GDK_BUTTON1_MASK)) {
      g.press_pending = false;
      return FALSE;
    }
    if (!gtk_drag_check_threshold(view, static_cast<int>(g.press_x), static_cast<int>(g.press_y),
                                  static_cast<int>(event->x), static_cast<int>(event->y))) {
      return FALSE;
    }
    g.press_pending = false;
    // From the press point, so the window keeps its offset under the pointer.
    gtk_window_begin_move_drag(GTK_WINDOW(g.window), 1, static_cast<gint>(g.press_x_root),
                               static_cast<gint>(g.press_y_root), event->time);
    return TRUE;
  }

  static gboolean on_release(GtkWidget*, GdkEventButton*, gpointer data) {
    static_cast<CefWebDlg*>(data)->gtk_->press_pending = false;
    return FALSE;
  }

  // The window manager's close request: from a framed dialog's close button
  // it is the close command. An undecorated dialog has no close button, so
  // there it can only be Alt+F4, which never closes a web dialog. The window
  // stays either way: the dialog ends, it is not destroyed.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* dlg = static_cast<CefWebDlg*>(data);
    if (dlg->keep_frame_) dlg->close();
    return TRUE;
  }

  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer) {
    // Escape and Enter never end the dialog; they still reach the page.
    (void)event;
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget* window, GdkEventFocus*, gpointer data) {
    auto* dlg = static_cast<CefWebDlg*>(data);
    // Hiding ends the focus too: taking it back then would show an ended dialog again.
    if (dlg->keep_focus_ && gtk_widget_get_visible(window)) gtk_window_present(GTK_WINDOW(window));
    return FALSE;
  }

  static gboolean on_keep_focus_tick(gpointer data) {
    auto* dlg = static_cast<CefWebDlg*>(data);
    GtkWindow* window = GTK_WINDOW(dlg->gtk_->window);
    gtk_window_present(window);
    gtk_window_set_keep_above(window, TRUE);
    return G_SOURCE_CONTINUE;
  }

  // The user maximized the window: its page is laid out anew.
  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* dlg = static_cast<CefWebDlg*>(data);
    const bool now_max = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    const bool became = now_max && (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED);
    if (became && !dlg->gtk_->maximizing) dlg->web_.reload(dlg->wnd_id_);
    if (became) dlg->gtk_->maximizing = false;
    return FALSE;
  }
};

CefWebDlg::CefWebDlg(web_t& web, std::string url, text_callback_t on_created, bool keep_frame, bool maximized)
    : web_(web),
      url_(url.empty() ? "about:blank" : std::move(url)),
      on_created_(std::move(on_created)),
      keep_frame_(keep_frame),
      maximized_(maximized),
      gtk_(std::make_unique<gtk_t>()) {}

CefWebDlg::~CefWebDlg() {
  stop_keep_focus_timer();
  if (gtk_->window) gtk_widget_destroy(gtk_->window);
}

bool CefWebDlg::create(const rect_t& rect, const std::string& wnd_id, const std::string& url,
                       text_callback_t on_created, text_callback_t on_closed) {
  last_rect_ = requested_rect_ = rect;
  wnd_id_ = wnd_id;
  if (!url.empty()) url_ = url;
  if (on_created) on_created_ = std::move(on_created);
  if (!on_closed_) on_closed_ = std::move(on_closed);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* gwin = GTK_WINDOW(window);
  gtk_->window = window;
  gtk_window_set_decorated(gwin, keep_frame_);
  gtk_window_set_skip_taskbar_hint(gwin, !show_in_taskbar_);
  gtk_window_move(gwin, rect.left, rect.top);
  gtk_window_set_default_size(gwin, std::max(1, rect.width()), std::max(1, rect.height()));
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk_t::on_delete), this);
  g_signal_connect(window, "key-press-event", G_CALLBACK(gtk_t::on_key), this);
  g_signal_connect(window, "configure-event", G_CALLBACK(gtk_t::on_configure), this);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(gtk_t::on_focus_out), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(gtk_t::on_state), this);
  gtk_widget_realize(window);

  if (!maximized_) drag_band_ = dialog_drag_band(rect.width(), rect.height());
  web_.log()(logger::level_t::debug,
             logger::format("实际创建浏览器窗口前=%d*%d", rect.width(), rect.height()));

  const bool made = web_.create_browser(
      window, url_,
      [this](const browser_ref_t& browser) {
        g_signal_connect(browser->view, "button-press-event", G_CALLBACK(gtk_t::on_press), this);
        g_signal_connect(browser->view, "motion-notify-event", G_CALLBACK(gtk_t::on_motion), this);
        g_signal_connect(browser->view, "button-release-event", G_CALLBACK(gtk_t::on_release), this);
        if (on_created_) on_created_("1");
        return wnd_id_;
      },
      0, 0, rect.width(), rect.height());

  if (maximized_) {
    gtk_->maximizing = true;
    gtk_window_maximize(gwin);
    gtk_widget_show_all(window);
  } else if (keep_frame_) {
    gtk_widget_show_all(window);
  }
  return made;
}

void CefWebDlg::show_front() {
  if (!gtk_->window) return;
  auto* window = GTK_WINDOW(gtk_->window);
  gtk_window_deiconify(window);
  gtk_widget_show_all(gtk_->window);
  gtk_window_present(window);
  // Raised above everything once, then ordinary again.
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_set_keep_above(window, FALSE);
}

void CefWebDlg::hide() {
  if (!gtk_->window) return;
  gtk_widget_hide(gtk_->window);
  gtk_window_set_keep_above(GTK_WINDOW(gtk_->window), FALSE);
}

void CefWebDlg::close() {
  hide();
  if (wnd_id_ == "main" && on_closed_) on_closed_("");
  if (keep_focus_) stop_keep_focus_timer();
}

void CefWebDlg::maximize(const rect_t& rect) {
  if (!gtk_->window) return;
  auto* window = GTK_WINDOW(gtk_->window);
  maximized_ = true;
  last_rect_ = rect;
  // The rounded outline of the old size would clip the larger window.
  if (GdkWindow* gdk = gtk_widget_get_window(gtk_->window)) gdk_window_shape_combine_region(gdk, nullptr, 0, 0);
  gtk_->shaped_w = gtk_->shaped_h = -1;
  if (!gtk_t::is_maximized(gtk_->window)) gtk_->maximizing = true;
  gtk_window_deiconify(window);
  gtk_t::place(window, rect);
  gtk_window_maximize(window);
  gtk_widget_show_all(gtk_->window);
}

void CefWebDlg::restore() {
  if (!gtk_->window) return;
  auto* window = GTK_WINDOW(gtk_->window);
  maximized_ = false;
  gtk_->maximizing = false;
  gtk_->shaped_w = gtk_->shaped_h = -1;  // the outline follows the next size
  last_rect_ = requested_rect_;
  gtk_window_deiconify(window);
  gtk_window_unmaximize(window);
  gtk_t::place(window, requested_rect_);
}

void CefWebDlg::set_drag_band(const rect_t& band) {
  drag_band_ = band;
  drag_enabled_ = true;
}

void CefWebDlg::start_keep_focus_timer(unsigned period_ms) {
  stop_keep_focus_timer();
  if (gtk_->window) gtk_->keep_focus_timer = g_timeout_add(period_ms, gtk_t::on_keep_focus_tick, this);
}

void CefWebDlg::stop_keep_focus_timer() {
  if (gtk_->keep_focus_timer) g_source_remove(gtk_->keep_focus_timer);
  gtk_->keep_focus_timer = 0;
}

window_handle_t CefWebDlg::window_handle() const { return gtk_->window ? toplevel_xid(gtk_->window) : 0; }

}  // namespace morvel::cef
