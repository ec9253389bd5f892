/*
 * CMainFrame carries out the pages' window commands. Each public handler parses its JSON
 * parameter, acts through the windows_ collaborator inside guarded, and returns a simple reply. A
 * registry, locked by registry_mutex_, maps each window id to a dialog, an off-screen window
 * handle or both; entry copies an entry out so the work runs outside the lock. The ball_ flags and
 * keeper_ drive the hover ball, which wake_keeper prompts after commands, and on_message
 * dispatches the frame's messages, hotkeys and tray commands.
 */
#include "client/app/main_frame.h"

#include <json/json.h>

namespace morvel::app {

using logger::level_t;

namespace {
constexpr const char* main_id = "main";
constexpr const char* ball_id = "hoverball";
}  // namespace

// The keeper's view of the windows, through the frame.
struct CMainFrame::ball_windows_impl : ball_windows_t {
  explicit ball_windows_impl(CMainFrame& f) : frame(f) {}
  // The keeper runs at every change of that window: the desktop's last word on it will do.
  window_handle_t find_vantor_window() override { return frame.windows_.vantor_window(); }
  bool is_minimized(window_handle_t w) override { return frame.windows_.is_minimized(w); }
  void window_size(window_handle_t w, int& width, int& height) override {
    frame.windows_.window_size(w, width, height);
  }
  bool ball_exists() override { return frame.find_wnd(ball_id) != 0; }
  // Applied at every run, not only when the keeper's last word changes: the
  // ball's own page may show or hide its window (UIInt) in between.
  void show_ball(bool visible) override {
    // find_wnd gives 0 when the ball has no window yet.
    const window_handle_t ball = frame.find_wnd(ball_id);
    if (visible) {
      frame.windows_.show_normal(ball);
    } else {
      frame.windows_.hide(ball);
    }
  }
  void raise_ball() override {
    frame.bring_to_front(frame.find_wnd(ball_id), true);
  }
  void push_to_browser(const std::string& json) override {
    if (frame.parts_.push_to_browser) frame.parts_.push_to_browser(json);
  }
  CMainFrame& frame;
};

// keeper_ is given ball_ and the ball_windows_ view, which refers back to this frame.
CMainFrame::CMainFrame(collaborators_t parts)
    : parts_(std::move(parts)),
      windows_(*parts_.windows),
      log_(parts_.log ? parts_.log : logger::null_log()),
      mapfile_(parts_.mapfile_name),
      ball_windows_(std::make_unique<ball_windows_impl>(*this)),
      keeper_(std::make_unique<ball_keeper_t>(ball_, *ball_windows_, log_)) {}

CMainFrame::~CMainFrame() = default;

// An exception becomes a -1 reply with the handler's name in front of the message; the keeper is
// woken on both paths.
std::string CMainFrame::guarded(const char* name, const handler_t& handler) {
  std::string reply;
  try {
    reply = handler();
  } catch (const std::exception& e) {
    reply = simple_reply(-1, std::string(name) + e.what());
  }
  // Window commands may change what the hover-ball keeper sees.
  wake_keeper();
  return reply;
}

void CMainFrame::set_index_url(const std::string& url) {
  // "blank" keeps the previous index address.
  if (url != "blank") index_url_ = url;
}

std::string CMainFrame::pop_wnd(const std::string& param) {
  return guarded("CMainFrame::handler_web_single_page", [&] {
    open_window(parse_pop_params(param));
    return simple_reply(0, "");
  });
}

void CMainFrame::open_window(const pop_params_t& p) {
  const rect_t rect = window_rect(p.location, p.width, p.height, windows_.work_area(), p.is_fullscreen,
                                  windows_.screen_size());
  if (p.osr) {
    open_osr(p, rect);
  } else {
    open_dialog(p, rect);
  }
}

// Returns a copy; an unknown id gives an entry with no dialog and an off-screen handle of 0.
CMainFrame::entry_t CMainFrame::entry(const std::string& wnd_id) {
  std::lock_guard lock(registry_mutex_);
  auto it = registry_.find(wnd_id);
  return it == registry_.end() ? entry_t{} : it->second;
}

void CMainFrame::open_dialog(const pop_params_t& p, const rect_t& rect) {
  // An id that already has a dialog is only brought forward, with its page unchanged.
  if (const entry_t known = entry(p.wnd_id); known.dialog) {
    // An open window keeps its page; it only comes forward.
    bring_to_front(known.dialog->handle(), p.is_top);
    return;
  }
  dialog_request_t req;
  req.wnd_id = p.wnd_id;
  req.url = p.url;
  req.title = p.title;
  req.rect = rect;
  req.keep_frame = p.is_resizing;
  req.maximized = p.is_fullscreen;
  req.show_in_taskbar = p.is_taskbar_ico;
  // Set when any dialog is created; on_message's state 1 waits for this flag.
  req.on_created = [this] { ball_.main_created.exchange(true); };
  // Closing any dialog opened here ends the process.
  req.on_closed = [this] { quit_process(); };
  std::shared_ptr<web_dialog_t> dlg = windows_.create_dialog(std::move(req));
  if (!dlg) return;
  dlg->set_title(p.title);
  {
    std::lock_guard lock(registry_mutex_);
    registry_[p.wnd_id].dialog = dlg;
  }
  // The main window's handle is published through the map file, then the window is hidden and
  // retitled.
  if (p.wnd_id == main_id) {
    bring_to_front(dlg->handle(), p.is_top);
    mapfile_.publish(static_cast<std::uint32_t>(dlg->handle()));
    dlg->hide();
    dlg->set_title(product_title);
  }
  int w = 0, h = 0;
  dlg->outer_size(w, h);
  log_(level_t::debug, logger::format("实际创建浏览器窗口后=%d*%d", w, h));
}

void CMainFrame::open_osr(const pop_params_t& p, const rect_t& rect) {
  // An id that already has an off-screen window is shown, not recreated.
  if (const entry_t known = entry(p.wnd_id); known.osr != 0) {
    windows_.show_normal(known.osr);
    return;
  }
  osr_request_t req;
  req.wnd_id = p.wnd_id;
  req.url = p.url;
  req.rect = rect;
  req.activating = p.is_taskbar_ico;
  req.on_created = [this] {
    ball_.page_ready.exchange(true);
    wake_keeper();
  };
  const window_handle_t h = windows_.create_osr(std::move(req));
  if (h == 0) return;
  {
    std::lock_guard lock(registry_mutex_);
    registry_[p.wnd_id].osr = h;
  }
  if (p.wnd_id == main_id) {
    mapfile_.publish(static_cast<std::uint32_t>(h));
    windows_.hide(h);
    // F5 stays disabled unless the web section's enable_f5 reads exactly "on".
    windows_.set_osr_f5(h, parts_.read_config("web", "enable_f5", "off") == "on");
    windows_.set_title(h, product_title);
  }
  // Off-screen windows never get a taskbar entry: they are created as tool windows.
}

std::string CMainFrame::close_pop_wnd(const std::string& param) {
  return guarded("CMainFrame::handler_show_web_single_page", [&] {
    const Json::Value o = parse_object(param);
    const std::string id = field_text(o, "wnd_id");
    // The "index" id ends the process and replies with an empty string.
    if (id == "index") {
      quit_process();
      return std::string();
    }
    close_window(id);
    return simple_reply(0, "");
  });
}

std::string CMainFrame::show_pop_wnd(const std::string& param) {
  return guarded("CMainFrame::handler_show_web_single_page", [&] {
    const Json::Value o = parse_object(param);
    show_window(field_text(o, "wnd_id"), field_bool(o, "is_top"));
    return simple_reply(0, "");
  });
}

void CMainFrame::show_window(const std::string& wnd_id, bool is_top) {
  const entry_t e = entry(wnd_id);
  // An id with both kinds of window shows both.
  if (e.dialog) e.dialog->show_front();
  if (e.osr == 0) return;
  if (is_top) {
    windows_.set_above(e.osr, true);
    windows_.show_normal(e.osr);
  } else {
    show_visible(e.osr);
  }
}

void CMainFrame::close_window(const std::string& wnd_id) {
  // A dialog ends; an off-screen window is only hidden.
  entry_t e;
  {
    std::lock_guard lock(registry_mutex_);
    auto it = registry_.find(wnd_id);
    if (it == registry_.end()) return;
    e = it->second;
    // Ids that own an off-screen window stay registered with the dialog cleared, so a later open
    // reuses that window.
    if (e.osr == 0) {
      registry_.erase(it);
    } else {
      it->second.dialog.reset();
    }
  }
  // The dialog is closed after the lock is released.
  if (e.dialog) e.dialog->close();
  if (e.osr != 0) windows_.hide(e.osr);
}

std::string CMainFrame::hide_pop_wnd(const std::string& param) {
  return guarded("CMainFrame::handler_hide_single_page", [&] {
    hide_window(field_text(parse_object(param), "wnd_id"));
    return simple_reply(0, "");
  });
}

void CMainFrame::hide_window(const std::string& wnd_id) {
  const entry_t e = entry(wnd_id);
  if (e.dialog) e.dialog->hide();
  if (e.osr != 0) windows_.hide(e.osr);
}

std::string CMainFrame::show_minsized(const std::string& param) {
  return guarded("CMainFrame::handler_show_minsized_single_page", [&] {
    minimize_window(field_text(parse_object(param), "wnd_id"));
    return simple_reply(0, "");
  });
}

void CMainFrame::minimize_window(const std::string& wnd_id) {
  const entry_t e = entry(wnd_id);
  if (e.dialog) e.dialog->minimize();
  if (e.osr != 0) windows_.minimize(e.osr);
}

std::string CMainFrame::show_maxsized(const std::string& param) {
  return guarded("CMainFrame::handler_show_maxsized_single_page", [&] {
    // Only dialogs maximise; off-screen windows are left alone.
    if (const entry_t e = entry(field_text(parse_object(param), "wnd_id")); e.dialog) e.dialog->maximize();
    return simple_reply(0, "");
  });
}

std::string CMainFrame::show_restore(const std::string& param) {
  return guarded("CMainFrame::handler_show_restore_single_page", [&] {
    const entry_t e = entry(field_text(parse_object(param), "wnd_id"));
    if (e.dialog) e.dialog->restore();
    if (e.osr != 0) windows_.show_normal(e.osr);
    return simple_reply(0, "");
  });
}

std::string CMainFrame::drag_wnd(const std::string& param) {
  return guarded("CMainFrame::handler_drag_area", [&] {
    const Json::Value o = parse_object(param);
    const rect_t band{field_int(o, "x"), field_int(o, "y"), field_int(o, "w"), field_int(o, "h")};
    if (const entry_t e = entry(field_text(o, "wnd_id")); e.dialog) e.dialog->set_drag_band(band);
    return simple_reply(0, "");
  });
}

std::string CMainFrame::vantor_window(const std::string& param) {
  return guarded("CMainFrame::vantor_window", [&] {
    const std::string type = field_text(parse_object(param), "type");
    // "minisize" and the run-together failure text are what the service's pages send and compare.
    const vantor_step_t step = type == "show"       ? vantor_step_t::show
                               : type == "hide"     ? vantor_step_t::hide
                               : type == "minisize" ? vantor_step_t::minimize
                                                    : vantor_step_t::none;
    // Fails only when find_vantor_window finds nothing within its three looks.
    if (!steer_vantor_window(step)) return simple_reply(-1, "CMainFrame::vantor_windownot find vantor window");
    return simple_reply(0, "");
  });
}

bool CMainFrame::steer_vantor_window(vantor_step_t step) {
  const window_handle_t vantor = find_vantor_window();
  if (vantor == 0) return false;
  if (step == vantor_step_t::show) {
    bring_to_front(vantor, false);
  } else if (step == vantor_step_t::hide || step == vantor_step_t::minimize) {
    // The keeper receives state 4 first, but only when the desktop's cache knows a streaming
    // window.
    if (windows_.vantor_window() != 0) on_message(msg_state, 4, 0);
    if (step == vantor_step_t::hide) {
      windows_.hide(vantor);
    } else {
      windows_.minimize(vantor);
    }
    // Whether the streaming window was hidden or minimised, the main window is brought forward in
    // its place.
    show_visible(find_wnd(main_id));
    // Only a minimise sets this flag; hiding does not.
    if (step == vantor_step_t::minimize) ball_.vantor_minimized_by_command.exchange(true);
  }
  return true;
}

std::string CMainFrame::lock_screen(const std::string& param) {
  return guarded("CMainFrame::lock_screen", [&] {
    const entry_t e = entry(field_text(parse_object(param), "wnd_id"));
    if (!e.dialog) return simple_reply(0, "");
    web_dialog_t& dlg = *e.dialog;
    // Keeping focus starts only when the lock setting, which defaults to on, reads "on" and the
    // dialog is not already keeping focus.
    if (parts_.read_config("config", "lock", "on") == "on" && !dlg.keep_focus()) dlg.start_keep_focus();
    bring_to_front(dlg.handle(), false);
    return simple_reply(0, "");
  });
}

std::string CMainFrame::unlock_screen(const std::string& param) {
  return guarded("CMainFrame::unlock_screen", [&] {
    const entry_t e = entry(field_text(parse_object(param), "wnd_id"));
    if (!e.dialog) return simple_reply(0, "");
    e.dialog->stop_keep_focus();
    e.dialog->hide();
    return simple_reply(0, "");
  });
}

void CMainFrame::open_main_window(const std::string& title, const std::string& wnd_id) {
  const size_t2 screen = windows_.screen_size();
  log_(level_t::debug, logger::format("当前分辨率大小=%d*%d", screen.width, screen.height));
  const size_t2 size = main_window_size(screen.width);
  log_(level_t::debug, logger::format("调整分辨率大小=%d*%d", size.width, size.height));
  // Sizes are logged first; with no index address, no window opens.
  if (index_url_.empty()) return;
  pop_params_t p;
  p.title = title;
  p.wnd_id = wnd_id;
  p.url = index_url_;
  p.location = "center";
  p.width = size.width;
  p.height = size.height;
  p.is_top = true;
  p.is_taskbar_ico = true;
  open_window(p);
  // The drag band goes to the window named by the title; 1222×80 is the title bar
  // the service's main page draws.
  if (const entry_t e = entry(title); e.dialog) e.dialog->set_drag_band(rect_t{0, 0, 1222, 80});
  wake_keeper();
}

window_handle_t CMainFrame::find_wnd(const std::string& wnd_id) {
  const entry_t e = entry(wnd_id);
  return e.dialog ? e.dialog->handle() : e.osr;
}

bool CMainFrame::has_window(const std::string& wnd_id) {
  const entry_t e = entry(wnd_id);
  return e.dialog || e.osr != 0;
}

void CMainFrame::show_visible(window_handle_t window) {
  if (window == 0) {
    log_(level_t::debug, "show_visible h is invalid");
    return;
  }
  log_(level_t::debug, windows_.is_minimized(window) ? "show_visible h is IsIconic" : "show_visible h is !IsIconic");
  log_(level_t::debug, "show_visible h set !top");
  bring_to_front(window, false);
}

void CMainFrame::bring_to_front(window_handle_t window, bool keep_above) { windows_.bring_to_front(window, keep_above); }

// Worst case is three failed looks with a 500 ms sleep after each, 1.5 s in all.
window_handle_t CMainFrame::find_vantor_window() {
  // Three looks 500 ms apart: the streaming program maps its window a moment after
  // it starts, and pages steer that window right after launching it.
  for (int i = 0; i < 3; ++i) {
    if (const window_handle_t w = windows_.vantor_window()) return w;
    windows_.sleep_ms(500);
  }
  return 0;
}

void CMainFrame::quit_process() {
  log_(level_t::info, "main process quit");
  if (parts_.remove_tray) parts_.remove_tray();
  if (parts_.end_processes) parts_.end_processes();
}

void CMainFrame::close_mapfile() { mapfile_.close(); }

void CMainFrame::on_message(long message, long first, long second) {
  if (message == msg_quit || message == cmd_quit) {
    quit_process();
  } else if (message == cmd_toggle_ball) {
    toggle_ball();
  } else if (message == msg_hotkeys) {
    // first == 1 is passed as true; any other value passes false.
    if (parts_.hotkeys) parts_.hotkeys(first == 1);
  } else if (message == msg_state) {
    if (first == 1) {
      // Up to 2 s for the main window's browser, shown as soon as it exists.
      for (int i = 0; i < 400 && !ball_.main_created.load(); ++i) windows_.sleep_ms(5);
      show_visible(find_wnd(main_id));
    } else {
      keeper_->on_state_message(first, second);
      wake_keeper();
    }
  }
}

void CMainFrame::toggle_ball() {
  // The main window is minimised on every toggle, before the ball's state is checked.
  minimize_window(main_id);
  const window_handle_t vantor = find_vantor_window();
  // While the ball is not wanted it is hidden and the streaming window is kept above; otherwise
  // the ball is shown and the streaming window is released. Either way the streaming window is
  // then activated.
  if (!ball_.wanted.load()) {
    hide_window(ball_id);
    ball_.wanted.exchange(true);
    if (vantor) {
      windows_.set_above(vantor, true);
      windows_.activate(vantor);
    }
  } else {
    show_window(ball_id, false);
    if (vantor) {
      windows_.set_above(vantor, false);
      windows_.activate(vantor);
    }
    ball_.wanted.exchange(false);
  }
  wake_keeper();
}

void CMainFrame::on_hotkey_backslash() {
  const window_handle_t vantor = find_vantor_window();
  // The hotkey toggles only when a streaming window exists and is not minimised; otherwise it only
  // logs.
  if (vantor && !windows_.is_minimized(vantor)) {
    toggle_ball();
  } else {
    log_(level_t::debug, vantor ? "hotkey: streaming window minimized" : "hotkey: no streaming window");
  }
}

void CMainFrame::on_hotkey_slash() {
  hide_window(ball_id);
  // Hides the ball and minimises the streaming window; if there is none, that call returns false
  // and nothing is minimised.
  steer_vantor_window(vantor_step_t::minimize);
  wake_keeper();
}

bool CMainFrame::ball_keeper() { return keeper_->run(); }

void CMainFrame::wake_keeper() {
  if (parts_.wake_keeper) parts_.wake_keeper();
}

// Reads the cached window only, with no retry, unlike find_vantor_window.
bool CMainFrame::vantor_visible() {
  const window_handle_t vantor = windows_.vantor_window();
  return vantor != 0 && !windows_.is_minimized(vantor);
}

}  // namespace morvel::app
