// A web dialog: a top-level window holding one page. Undecorated with rounded
// corners unless it keeps its frame, dragged by a band at its top, never
// closed by Escape, Enter or Alt+F4. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "client/browser/web.h"
#include "client/browser/window_rules.h"

namespace morvel::cef {

class CefWebDlg {
 public:
  using text_callback_t = std::function<void(const std::string&)>;

  CefWebDlg(web_t& web, std::string url, text_callback_t on_created, bool keep_frame, bool maximized);
  virtual ~CefWebDlg();
  CefWebDlg(const CefWebDlg&) = delete;
  CefWebDlg& operator=(const CefWebDlg&) = delete;

  // Creates the window (hidden unless it keeps its frame or is maximized) and
  // its browser. A non-empty url replaces the stored one, a given on_created
  // replaces the stored one, on_closed is kept only if none is stored yet.
  bool create(const rect_t& rect, const std::string& wnd_id, const std::string& url, text_callback_t on_created,
              text_callback_t on_closed);

  // Shows and raises the window without leaving it on top.
  virtual void show_front();
  virtual void hide();

  // The close command: ends the dialog (hides it), tells the owner when it is "main".
  void close();

  // Maximized mode over `rect` (screen coordinates): the window is shown
  // maximized and its page is not reloaded for it.
  void maximize(const rect_t& rect);
  // Leaves maximized and minimised states and goes back to the rectangle the
  // dialog was created with.
  void restore();

  // The band is relative to the window's top-left corner; dragging turns on.
  void set_drag_band(const rect_t& band);

  // Set by the owner before create.
  void set_show_in_taskbar(bool on) { show_in_taskbar_ = on; }
  // While set, losing the focus takes it back.
  void set_keep_focus(bool on) { keep_focus_ = on; }
  // The keep-in-front timer: every period the window is raised, kept above and focused.
  void start_keep_focus_timer(unsigned period_ms);
  void stop_keep_focus_timer();

  window_handle_t window_handle() const;
  const std::string& wnd_id() const { return wnd_id_; }
  rect_t drag_band() const { return drag_band_; }

  struct gtk_t;

 private:
  friend struct gtk_t;
  web_t& web_;
  rect_t last_rect_;
  rect_t requested_rect_;
  rect_t drag_band_;
  std::string url_;
  std::string wnd_id_;
  text_callback_t on_created_;
  text_callback_t on_closed_;
  bool drag_enabled_ = true;
  bool show_in_taskbar_ = false;
  bool keep_frame_ = false;
  bool maximized_ = false;
  bool keep_focus_ = false;
  std::unique_ptr<gtk_t> gtk_;
};

}  // namespace morvel::cef
