/*
 * Draws and drives the updater's progress window with GTK, cairo and pango, while
 * update_dlg_model_t decides what text, colours and controls it shows. The impl lives in a
 * shared_ptr: signal handlers get a raw pointer to it, while the job's progress and close
 * functions hold only weak pointers and reach it by queuing idle callbacks, so no GTK call leaves
 * the main thread and a message arriving after the CupdateDlg is gone is dropped. DoModal loads
 * the pictures, builds and shapes the window, starts the job and then runs gtk_main until close()
 * quits it.
 */
#include "updater/update_dlg.h"

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <thread>

#include "common/crash/thread_stack.h"
#include "common/sys/process.h"
#include "updater/pictures.h"
#include "updater/update_dlg_model.h"

namespace morvel {

using logger::level_t;

struct CupdateDlg::impl {
  std::string website;
  job_t job;
  logger::log_func_t log;
  update_dlg_model_t model;

  GtkWidget* window = nullptr;
  GtkWidget* area = nullptr;
  cairo_surface_t* background = nullptr;
  cairo_surface_t* logo = nullptr;
  cairo_surface_t* close_normal = nullptr;
  cairo_surface_t* close_hot = nullptr;
  bool close_hover = false;
  bool close_pressed = false;
  bool link_hover = false;
  bool link_visited = false;
  // Starts as the fixed link rectangle and is replaced by the text's drawn extent on each draw, so
  // clicks hit the text itself.
  rect_t link_area{link_rect};

  // Frees only the pictures; the window is destroyed by close() or the CupdateDlg destructor.
  ~impl() {
    for (auto* s : {background, logo, close_normal, close_hot}) {
      if (s) cairo_surface_destroy(s);
    }
  }

  std::string link_text() const { return "请前往官网" + website + "下载最新安装包"; }

  // Escape, Alt+F4 and the window manager's close.
  void close_by_user() {
    if (!model.closable()) {
      if (log) log(level_t::info, "[update] the window stays while the update works");
      return;
    }
    close();
  }

  void close() {
    if (!window) return;
    GtkWidget* w = window;
    // The pointers are cleared before destroying so a later close, for instance a queued quiet
    // close, returns at once and gtk_main_quit runs only once.
    window = nullptr;
    area = nullptr;
    gtk_widget_destroy(w);
    gtk_main_quit();
  }

  void redraw() {
    if (area) gtk_widget_queue_draw(area);
  }

  void on_progress(update_stauts_t status, std::uint32_t current, std::uint32_t total) {
    // Messages that arrive after close, or that the model reports as no change, cause no redraw.
    if (!window || !model.on_progress(status, current, total)) return;
    if (model.close_request() == update_dlg_model_t::close_t::ok) {
      close();
      return;
    }
    if (model.top_most()) gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    redraw();
  }

  void open_link() {
    GError* error = nullptr;
    bool opened = g_app_info_launch_default_for_uri(website.c_str(), nullptr, &error);
    if (error) {
      if (log) log(level_t::warning, std::string("open website: ") + error->message);
      g_clear_error(&error);
    }
    if (!opened) {
      // The address is one argument, whatever characters it holds.
      spawn_request_t request;
      request.exe = "x-www-browser";
      request.argv = {"x-www-browser", website};
      opened = spawn_process(request).valid;
    }
    if (opened) {
      link_visited = true;
      redraw();
    }
  }

  // Drawing.
  static void set_colour(cairo_t* cr, rgb_t c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

  PangoLayout* layout(cairo_t* cr, const std::string& text, bool underline) const {
    PangoLayout* l = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Sans 9");
    pango_layout_set_font_description(l, font);
    pango_font_description_free(font);
    pango_layout_set_text(l, text.c_str(), -1);
    if (underline) {
      PangoAttrList* attrs = pango_attr_list_new();
      pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
      pango_layout_set_attributes(l, attrs);
      pango_attr_list_unref(attrs);
    }
    return l;
  }

  void text_in(cairo_t* cr, const std::string& text, const rect_t& r, rgb_t colour, bool underline, rect_t* used) {
    PangoLayout* l = layout(cr, text, underline);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(l, &w, &h);
    // Centres the text vertically: a 12-pixel-high text in status_rect (top 22, height 14) is
    // drawn at y 23.
    const int y = r.top + (r.height() - h) / 2;
    set_colour(cr, colour);
    cairo_move_to(cr, r.left, y);
    pango_cairo_show_layout(cr, l);
    // Reports the rectangle actually covered, which becomes link_area for hit-testing.
    if (used) *used = rect_t::at(r.left, y, w, h);
    g_object_unref(l);
  }

  static void round_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -G_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, G_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, G_PI / 2, G_PI);
    cairo_arc(cr, x + r, y + r, r, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
  }

  void draw_bar(cairo_t* cr) {
    const text_progress_t& bar = model.bar();
    const rect_t r = bar_rect;
    const auto fill = bar.fill_width(r.width());
    // With an empty range neither the track nor the percentage is drawn.
    if (!fill) return;
    cairo_save(cr);
    // The bar's own rounded region starts one pixel below its top.
    round_rect(cr, r.left, r.top + 1, r.width(), r.height() - 1, 2.5);
    cairo_clip(cr);
    set_colour(cr, bar.back);
    cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
    cairo_fill(cr);
    set_colour(cr, bar.fill);
    // The filled part, e.g. 370 of 555 pixels at 2 of 3, is painted over the back colour inside
    // the rounded clip.
    cairo_rectangle(cr, r.left, r.top, *fill, r.height());
    cairo_fill(cr);
    // The percentage, right-aligned in the filled part and clipped to it.
    cairo_rectangle(cr, r.left, r.top, *fill, r.height());
    cairo_clip(cr);
    PangoLayout* l = layout(cr, bar.percent_text(), false);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(l, &w, &h);
    set_colour(cr, bar.text);
    // The text's right edge meets the fill's end; with a narrow fill its left part is cut off by
    // the clip.
    cairo_move_to(cr, r.left + *fill - w, r.top + (r.height() - h) / 2);
    pango_cairo_show_layout(cr, l);
    g_object_unref(l);
    cairo_restore(cr);
  }

  rgb_t highlight_colour() const {
    GdkRGBA c{};
    GtkStyleContext* style = gtk_widget_get_style_context(window);
    // The theme's selection colour, scaled from 0..1 to bytes, marks the hovered link; a fixed
    // blue is used when the theme has none.
    if (gtk_style_context_lookup_color(style, "theme_selected_bg_color", &c)) {
      return rgb_t{static_cast<std::uint8_t>(c.red * 255), static_cast<std::uint8_t>(c.green * 255),
                   static_cast<std::uint8_t>(c.blue * 255)};
    }
    return rgb_t{51, 153, 255};
  }

  void draw(cairo_t* cr) {
    // Painted back to front: background, logo, status text, bar, then the close button and link
    // that the model shows only after a failure.
    cairo_set_source_surface(cr, background, 0, 0);
    cairo_paint(cr);
    cairo_set_source_surface(cr, logo, logo_rect.left, logo_rect.top);
    cairo_paint(cr);
    text_in(cr, model.status_text(), status_rect, status_text_colour, false, nullptr);
    draw_bar(cr);
    if (model.close_visible()) {
      cairo_set_source_surface(cr, close_hover || close_pressed ? close_hot : close_normal, close_rect.left,
                               close_rect.top);
      cairo_paint(cr);
    }
    if (model.link_visible()) {
      text_in(cr, link_text(), link_rect, link_hover ? highlight_colour() : link_colour, true, &link_area);
    }
  }

  // Input.
  bool over_close(double x, double y) const { return model.close_visible() && close_rect.contains(int(x), int(y)); }
  bool over_link(double x, double y) const { return model.link_visible() && link_area.contains(int(x), int(y)); }

  void set_cursor(bool hand) {
    GdkWindow* w = gtk_widget_get_window(area);
    if (!w) return;
    // A null cursor makes the window use its parent's cursor again.
    GdkCursor* c = hand ? gdk_cursor_new_from_name(gdk_window_get_display(w), "pointer") : nullptr;
    gdk_window_set_cursor(w, c);
    if (c) g_object_unref(c);
  }

  void motion(double x, double y) {
    const bool hc = over_close(x, y), hl = over_link(x, y);
    // Nothing is redrawn unless a hover state changed; the leave handler passes -1,-1 so both turn
    // off.
    if (hc != close_hover || hl != link_hover) {
      if (hl != link_hover) set_cursor(hl);
      close_hover = hc;
      link_hover = hl;
      redraw();
    }
  }

  void press(GdkEventButton* e) {
    if (e->button != 1 || e->type != GDK_BUTTON_PRESS) return;
    if (over_close(e->x, e->y)) {
      // The close button acts on release, so pressing and moving away cancels it.
      close_pressed = true;
      redraw();
      return;
    }
    if (over_link(e->x, e->y)) {
      open_link();
      return;
    }
    // Anywhere else is the caption: the window follows the mouse.
    gtk_window_begin_move_drag(GTK_WINDOW(window), 1, static_cast<int>(e->x_root), static_cast<int>(e->y_root),
                               e->time);
  }

  void release(GdkEventButton* e) {
    if (e->button != 1 || !close_pressed) return;
    close_pressed = false;
    // Closes only when released over the button; elsewhere the pressed look is dropped.
    if (over_close(e->x, e->y)) {
      close();
      return;
    }
    redraw();
  }

  void shape() {
    // Corners of 5x5 pixels: the first and last two rows are inset.
    cairo_region_t* region = cairo_region_create();
    // Rows 0 and 1 (and the last two) are inset 2 and 1 pixels at each end: with a width of 610,
    // row 0 covers x 2 to 607 and row 1 x 1 to 608.
    const int inset[] = {2, 1};
    for (int row = 0; row < 2; ++row) {
      cairo_rectangle_int_t top{inset[row], row, dlg_width - 2 * inset[row], 1};
      cairo_rectangle_int_t bottom{inset[row], dlg_height - 1 - row, dlg_width - 2 * inset[row], 1};
      cairo_region_union_rectangle(region, &top);
      cairo_region_union_rectangle(region, &bottom);
    }
    // Rows 2 to dlg_height - 3 span the full width; 92 rows for a height of 96.
    cairo_rectangle_int_t middle{0, 2, dlg_width, dlg_height - 4};
    cairo_region_union_rectangle(region, &middle);
    gtk_widget_shape_combine_region(window, region);
    cairo_region_destroy(region);
  }
};

namespace {

// One heap message per progress call, carrying a weak pointer so the window's lifetime is not
// extended.
struct post_t {
  std::weak_ptr<CupdateDlg::impl> target;
  update_stauts_t status;
  std::uint32_t current;
  std::uint32_t total;
};

gboolean deliver_close(gpointer data) {
  // Takes ownership of the weak pointer queued by the quiet close function; a destroyed impl means
  // nothing to close.
  std::unique_ptr<std::weak_ptr<CupdateDlg::impl>> target(static_cast<std::weak_ptr<CupdateDlg::impl>*>(data));
  if (auto d = target->lock()) d->close();
  return G_SOURCE_REMOVE;
}

gboolean deliver(gpointer data) {
  // The pair travels with the message and is freed here in every case.
  std::unique_ptr<post_t> post(static_cast<post_t*>(data));
  // A failed lock means the CupdateDlg is gone and the message is dropped.
  if (auto d = post->target.lock()) d->on_progress(post->status, post->current, post->total);
  return G_SOURCE_REMOVE;
}

}  // namespace

CupdateDlg::CupdateDlg(std::string website, job_t job, logger::log_func_t log) : impl_(std::make_shared<impl>()) {
  impl_->website = std::move(website);
  impl_->job = std::move(job);
  impl_->log = std::move(log);
}

CupdateDlg::~CupdateDlg() {
  // Destroys a window still open, so no signal handler can run with a dangling impl pointer.
  if (impl_->window) gtk_widget_destroy(impl_->window);
  impl_->window = nullptr;
}

unsigned long CupdateDlg::xid() const {
  if (!impl_->window) return 0;
  GdkWindow* w = gtk_widget_get_window(impl_->window);
  return w ? gdk_x11_window_get_xid(w) : 0;
}

void CupdateDlg::DoModal() {
  impl& d = *impl_;
  d.background = pictures::background();
  d.logo = pictures::logo();
  d.close_normal = pictures::close_button(false);
  d.close_hot = pictures::close_button(true);

  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  d.window = w;
  GdkPixbuf* icon = pictures::icon();
  gtk_window_set_icon(GTK_WINDOW(w), icon);
  g_object_unref(icon);
  gtk_window_set_title(GTK_WINDOW(w), update_dlg_title);
  // Undecorated: the drawing area provides its own close button and drag area, and shape() cuts
  // the corners.
  gtk_window_set_decorated(GTK_WINDOW(w), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(w), FALSE);
  gtk_window_set_position(GTK_WINDOW(w), GTK_WIN_POS_CENTER);
  gtk_widget_set_size_request(w, dlg_width, dlg_height);
  gtk_widget_set_app_paintable(w, TRUE);

  d.area = gtk_drawing_area_new();
  gtk_widget_set_size_request(d.area, dlg_width, dlg_height);
  // A drawing area receives no pointer events unless they are asked for; leave events clear the
  // hover state.
  gtk_widget_add_events(d.area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                    GDK_LEAVE_NOTIFY_MASK);
  gtk_container_add(GTK_CONTAINER(w), d.area);

  // Handlers get the raw impl pointer; it stays valid because the window and its signals are
  // destroyed before the impl.
  impl* p = &d;
  g_signal_connect(d.area, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, impl* self) -> gboolean {
                     self->draw(cr);
                     return TRUE;
                   }),
                   p);
  g_signal_connect(d.area, "motion-notify-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventMotion* e, impl* self) -> gboolean {
                     self->motion(e->x, e->y);
                     return FALSE;
                   }),
                   p);
  g_signal_connect(d.area, "leave-notify-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventCrossing*, impl* self) -> gboolean {
                     self->motion(-1, -1);
                     return FALSE;
                   }),
                   p);
  g_signal_connect(d.area, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, impl* self) -> gboolean {
                     self->press(e);
                     return TRUE;
                   }),
                   p);
  g_signal_connect(d.area, "button-release-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, impl* self) -> gboolean {
                     self->release(e);
                     return TRUE;
                   }),
                   p);
  g_signal_connect(w, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, impl* self) -> gboolean {
                     if (e->keyval != GDK_KEY_Escape) return FALSE;
                     self->close_by_user();
                     return TRUE;
                   }),
                   p);
  // Returning TRUE stops GTK destroying the window, leaving the decision to close_by_user.
  g_signal_connect(w, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, impl* self) -> gboolean {
                     self->close_by_user();
                     return TRUE;
                   }),
                   p);

  gtk_widget_realize(w);
  d.shape();
  gtk_widget_show_all(w);

  // The job runs apart from the window and only ever posts to it.
  std::weak_ptr<impl> weak = impl_;
  // Callable from any thread: it only queues an idle callback, which runs deliver on the main
  // loop.
  progress_func_t progress = [weak](update_stauts_t s, std::uint32_t current, std::uint32_t total) {
    g_idle_add_full(G_PRIORITY_DEFAULT, deliver, new post_t{weak, s, current, total}, nullptr);
  };
  CupdateDlg::close_func_t quiet_close = [weak] {
    g_idle_add_full(G_PRIORITY_DEFAULT, deliver_close, new std::weak_ptr<impl>(weak), nullptr);
  };
  // The job's thread is detached: DoModal never waits for it, and any message it posts after the
  // window is gone is dropped.
  if (d.job) morvel::start_thread([job = d.job, progress, quiet_close] { job(progress, quiet_close); }).detach();
  // Returns once close() calls gtk_main_quit.
  gtk_main();
}

}  // namespace morvel
