#include "client/app/main_frame.h"

#include <json/json.h>

#include "client/bridge/json_text.h"

#include "client/app/window_params.h"

namespace morvel::app {

using logger::level_t;

namespace {
constexpr const char* main_id = "main";
constexpr const char* ball_id = "hoverball";

std::string compact(const Json::Value& v) { return write_compact(v); }
}  // namespace

// The keeper's view of the windows, through the frame.
struct CMainFrame::ball_windows_impl : ball_windows_t {
  explicit ball_windows_impl(CMainFrame& f) : frame(f) {}
  window_t find_vantor_window() override { return frame.find_vantor_window(); }
  bool is_minimized(window_t w) override { return frame.windows_.is_minimized(w); }
  void window_size(window_t w, int& width, int& height) override { frame.windows_.window_size(w, width, height); }
  bool ball_exists() override { return frame.find_wnd(ball_id) != 0; }
  void show_ball(bool visible) override {
    if (frame.ball_shown_.exchange(visible ? 1 : 0) == (visible ? 1 : 0)) return;
    const xid_t ball = frame.find_wnd(ball_id);
    if (visible) {
      frame.windows_.show_normal(ball);
    } else {
      frame.windows_.hide(ball);
    }
  }
  void raise_ball() override {
    const xid_t ball = frame.find_wnd(ball_id);
    frame.windows_.show_normal(ball);
    frame.windows_.activate(ball);
    frame.windows_.set_above(ball, true);
    frame.ball_shown_.exchange(1);
  }
  void push_to_browser(const std::string& json) override {
    if (frame.parts_.push_to_browser) frame.parts_.push_to_browser(json);
  }
  CMainFrame& frame;
};

CMainFrame::CMainFrame(collaborators_t parts)
    : parts_(std::move(parts)),
      windows_(*parts_.windows),
      log_(parts_.log ? parts_.log : logger::null_log()),
      mapfile_(parts_.mapfile_name),
      ball_windows_(std::make_unique<ball_windows_impl>(*this)),
      keeper_(std::make_unique<ball_keeper_t>(ball_, *ball_windows_, log_)) {}

CMainFrame::~CMainFrame() = default;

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
  if (url != "blank") index_url_ = url;
}

std::string CMainFrame::pop_wnd(const std::string& param) {
  return guarded("CMainFrame::handler_web_single_page", [&] {
    const pop_params_t p = parse_pop_params(param);
    const rect_t rect = window_rect(p.location, p.width, p.height, windows_.work_area(), p.is_fullscreen,
                                    windows_.screen_size());
    if (p.osr) {
      open_osr(p.wnd_id, rect, p.url, p.is_taskbar_ico);
    } else {
      open_dialog(p.wnd_id, p.title, rect, p.url, p.is_top, p.is_taskbar_ico, p.is_resizing, p.is_fullscreen);
    }
    return simple_reply(0, "");
  });
}

void CMainFrame::open_dialog(const std::string& wnd_id, const std::string& title, const rect_t& rect,
                             const std::string& url, bool is_top, bool is_taskbar_ico, bool is_resizing,
                             bool is_fullscreen) {
  std::lock_guard lock(dialog_mutex_);
  const auto bring_forward = [&](web_dialog_t& dlg) {
    const xid_t h = dlg.handle();
    windows_.show_normal(h);
    windows_.activate(h);
    windows_.set_above(h, true);
    if (!is_top) windows_.set_above(h, false);
  };
  if (auto it = dialogs_.find(wnd_id); it != dialogs_.end()) {
    // An open window keeps its page; it only comes forward.
    bring_forward(*it->second);
    return;
  }
  dialog_request_t req;
  req.wnd_id = wnd_id;
  req.url = url;
  req.title = title;
  req.rect = rect;
  req.keep_frame = is_resizing;
  req.maximized = is_fullscreen;
  req.show_in_taskbar = is_taskbar_ico;
  req.on_created = [this] { ball_.main_created.exchange(true); };
  req.on_closed = [this] { quit_process(); };
  std::shared_ptr<web_dialog_t> dlg = windows_.create_dialog(std::move(req));
  if (!dlg) return;
  dlg->set_title(title);
  dialogs_[wnd_id] = dlg;
  if (wnd_id == main_id) {
    bring_forward(*dlg);
    mapfile_.publish(static_cast<std::uint32_t>(dlg->handle()));
    dlg->hide();
    dlg->set_title(product_title);
  }
  int w = 0, h = 0;
  dlg->outer_size(w, h);
  log_(level_t::debug, logger::format("实际创建浏览器窗口后=%d*%d", w, h));
}

void CMainFrame::open_osr(const std::string& wnd_id, const rect_t& rect, const std::string& url,
                          bool is_taskbar_ico) {
  std::lock_guard lock(osr_mutex_);
  if (auto it = osr_windows_.find(wnd_id); it != osr_windows_.end()) {
    windows_.show_normal(it->second);
    if (wnd_id == ball_id) ball_shown_.exchange(1);
    return;
  }
  osr_request_t req;
  req.wnd_id = wnd_id;
  req.url = url;
  req.rect = rect;
  req.activating = is_taskbar_ico;
  req.on_created = [this] {
    ball_.page_ready.exchange(true);
    wake_keeper();
  };
  const xid_t h = windows_.create_osr(std::move(req));
  if (h == 0) return;
  osr_windows_[wnd_id] = h;
  if (wnd_id == main_id) {
    mapfile_.publish(static_cast<std::uint32_t>(h));
    windows_.hide(h);
    windows_.set_osr_f5(h, parts_.read_config("web", "enable_f5", "off") == "on");
    windows_.set_title(h, product_title);
  }
  // Off-screen windows never get a taskbar entry: they are created as tool windows.
}

std::string CMainFrame::close_pop_wnd(const std::string& param) {
  return guarded("CMainFrame::handler_show_web_single_page", [&] {
    const Json::Value o = parse_object(param);
    const std::string id = field_text(o, "wnd_id");
    if (id == "index") {
      quit_process();
      return std::string();
    }
    show_or_close(id, false, false);
    return simple_reply(0, "");
  });
}

std::string CMainFrame::show_pop_wnd(const std::string& param) {
  return guarded("CMainFrame::handler_show_web_single_page", [&] {
    const Json::Value o = parse_object(param);
    show_or_close(field_text(o, "wnd_id"), true, field_bool(o, "is_top"));
    return simple_reply(0, "");
  });
}

void CMainFrame::show_or_close(const std::string& wnd_id, bool show, bool is_top) {
  {
    std::lock_guard lock(dialog_mutex_);
    if (auto it = dialogs_.find(wnd_id); it != dialogs_.end()) {
      std::shared_ptr<web_dialog_t> dlg = it->second;
      if (show) {
        dlg->show_front();
      } else {
        dialogs_.erase(it);
        dlg->close();
      }
    }
  }
  std::lock_guard lock(osr_mutex_);
  if (auto it = osr_windows_.find(wnd_id); it != osr_windows_.end()) {
    const xid_t h = it->second;
    if (!show) {
      windows_.hide(h);
    } else if (is_top) {
      windows_.set_above(h, true);
      windows_.show_normal(h);
    } else {
      show_visible(h);
    }
    if (wnd_id == ball_id) ball_shown_.exchange(show ? 1 : 0);
  }
}

std::string CMainFrame::hide_pop_wnd(const std::string& param) {
  return guarded("CMainFrame::handler_hide_single_page", [&] {
    const std::string id = field_text(parse_object(param), "wnd_id");
    {
      std::lock_guard lock(dialog_mutex_);
      if (auto it = dialogs_.find(id); it != dialogs_.end()) it->second->hide();
    }
    std::lock_guard lock(osr_mutex_);
    if (auto it = osr_windows_.find(id); it != osr_windows_.end()) {
      windows_.hide(it->second);
      if (id == ball_id) ball_shown_.exchange(0);
    }
    return simple_reply(0, "");
  });
}

std::string CMainFrame::show_minsized(const std::string& param) {
  return guarded("CMainFrame::handler_show_minsized_single_page", [&] {
    const std::string id = field_text(parse_object(param), "wnd_id");
    {
      std::lock_guard lock(dialog_mutex_);
      if (auto it = dialogs_.find(id); it != dialogs_.end()) it->second->minimize();
    }
    std::lock_guard lock(osr_mutex_);
    if (auto it = osr_windows_.find(id); it != osr_windows_.end()) windows_.minimize(it->second);
    return simple_reply(0, "");
  });
}

std::string CMainFrame::show_maxsized(const std::string& param) {
  return guarded("CMainFrame::handler_show_maxsized_single_page", [&] {
    const std::string id = field_text(parse_object(param), "wnd_id");
    std::lock_guard lock(dialog_mutex_);
    if (auto it = dialogs_.find(id); it != dialogs_.end()) it->second->maximize();
    return simple_reply(0, "");
  });
}

std::string CMainFrame::show_restore(const std::string& param) {
  return guarded("CMainFrame::handler_show_restore_single_page", [&] {
    const std::string id = field_text(parse_object(param), "wnd_id");
    {
      std::lock_guard lock(dialog_mutex_);
      if (auto it = dialogs_.find(id); it != dialogs_.end()) it->second->restore();
    }
    std::lock_guard lock(osr_mutex_);
    if (auto it = osr_windows_.find(id); it != osr_windows_.end()) windows_.show_normal(it->second);
    return simple_reply(0, "");
  });
}

std::string CMainFrame::drag_wnd(const std::string& param) {
  return guarded("CMainFrame::handler_drag_area", [&] {
    const Json::Value o = parse_object(param);
    const std::string id = field_text(o, "wnd_id");
    const rect_t band{field_int(o, "x"), field_int(o, "y"), field_int(o, "w"), field_int(o, "h")};
    std::lock_guard lock(dialog_mutex_);
    if (auto it = dialogs_.find(id); it != dialogs_.end()) it->second->set_drag_band(band);
    return simple_reply(0, "");
  });
}

std::string CMainFrame::vantor_window(const std::string& param) {
  return guarded("CMainFrame::vantor_window", [&] {
    const std::string type = field_text(parse_object(param), "type");
    const xid_t vantor = find_vantor_window();
    if (vantor == 0) return simple_reply(-1, "CMainFrame::vantor_windownot find vantor window");
    if (type == "show") {
      windows_.show_normal(vantor);
      windows_.activate(vantor);
      windows_.set_above(vantor, true);
      windows_.set_above(vantor, false);
    } else if (type == "hide" || type == "minisize") {
      if (windows_.vantor_window() != 0) on_message(msg_state, 4, 0);
      if (type == "hide") {
        windows_.hide(vantor);
      } else {
        windows_.minimize(vantor);
      }
      show_visible(find_wnd(main_id));
      if (type == "minisize") ball_.vantor_minimized_by_command.exchange(true);
    }
    return simple_reply(0, "");
  });
}

std::string CMainFrame::lock_screen(const std::string& param) {
  return guarded("CMainFrame::lock_screen", [&] {
    const std::string id = field_text(parse_object(param), "wnd_id");
    std::lock_guard lock(dialog_mutex_);
    auto it = dialogs_.find(id);
    if (it == dialogs_.end()) return simple_reply(0, "");
    web_dialog_t& dlg = *it->second;
    if (parts_.read_config("config", "lock", "on") == "on" && !dlg.keep_focus()) dlg.start_keep_focus();
    const xid_t h = dlg.handle();
    windows_.show_normal(h);
    windows_.activate(h);
    windows_.set_above(h, true);
    windows_.set_above(h, false);
    return simple_reply(0, "");
  });
}

std::string CMainFrame::unlock_screen(const std::string& param) {
  return guarded("CMainFrame::unlock_screen", [&] {
    const std::string id = field_text(parse_object(param), "wnd_id");
    std::lock_guard lock(dialog_mutex_);
    auto it = dialogs_.find(id);
    if (it == dialogs_.end()) return simple_reply(0, "");
    it->second->stop_keep_focus();
    it->second->hide();
    return simple_reply(0, "");
  });
}

void CMainFrame::open_main_window(const std::string& title, const std::string& wnd_id) {
  const size_t2 screen = windows_.screen_size();
  log_(level_t::debug, logger::format("当前分辨率大小=%d*%d", screen.width, screen.height));
  const size_t2 size = main_window_size(screen.width);
  log_(level_t::debug, logger::format("调整分辨率大小=%d*%d", size.width, size.height));
  if (index_url_.empty()) return;
  Json::Value p(Json::objectValue);
  p["title"] = title;
  p["wnd_id"] = wnd_id;
  p["url"] = index_url_;
  p["location"] = "center";
  p["width"] = size.width;
  p["height"] = size.height;
  p["osr"] = false;
  p["is_top"] = true;
  p["is_taskbar_ico"] = true;
  p["is_fullscreen"] = false;
  pop_wnd(compact(p));
  Json::Value d(Json::objectValue);
  d["wnd_id"] = title;
  d["x"] = 0;
  d["y"] = 0;
  d["w"] = 1222;
  d["h"] = 80;
  drag_wnd(compact(d));
}

xid_t CMainFrame::find_wnd(const std::string& wnd_id) {
  {
    std::lock_guard lock(dialog_mutex_);
    if (auto it = dialogs_.find(wnd_id); it != dialogs_.end()) return it->second->handle();
  }
  std::lock_guard lock(osr_mutex_);
  if (auto it = osr_windows_.find(wnd_id); it != osr_windows_.end()) return it->second;
  return 0;
}

bool CMainFrame::has_window(const std::string& wnd_id) {
  {
    std::lock_guard lock(dialog_mutex_);
    if (dialogs_.count(wnd_id)) return true;
  }
  std::lock_guard lock(osr_mutex_);
  return osr_windows_.count(wnd_id) > 0;
}

void CMainFrame::show_visible(xid_t window) {
  if (window == 0) {
    log_(level_t::debug, "show_visible h is invalid");
    return;
  }
  log_(level_t::debug, windows_.is_minimized(window) ? "show_visible h is IsIconic" : "show_visible h is !IsIconic");
  windows_.show_normal(window);
  log_(level_t::debug, "show_visible h set !top");
  windows_.activate(window);
  windows_.set_above(window, true);
  windows_.set_above(window, false);
}

xid_t CMainFrame::find_vantor_window() {
  for (int i = 0; i < 3; ++i) {
    if (const xid_t w = windows_.vantor_window()) return w;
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
  show_minsized(R"({"wnd_id":"main"})");
  const xid_t vantor = find_vantor_window();
  if (!ball_.wanted.load()) {
    hide_pop_wnd(R"({"wnd_id":"hoverball"})");
    ball_.wanted.exchange(true);
    if (vantor) {
      windows_.set_above(vantor, true);
      windows_.activate(vantor);
    }
  } else {
    show_pop_wnd(R"({"wnd_id":"hoverball"})");
    if (vantor) {
      windows_.set_above(vantor, false);
      windows_.activate(vantor);
    }
    ball_.wanted.exchange(false);
  }
  wake_keeper();
}

void CMainFrame::on_hotkey_backslash() {
  const xid_t vantor = find_vantor_window();
  if (vantor && !windows_.is_minimized(vantor)) {
    toggle_ball();
  } else {
    log_(level_t::debug, vantor ? "hotkey: streaming window minimized" : "hotkey: no streaming window");
  }
}

void CMainFrame::on_hotkey_slash() {
  hide_pop_wnd(R"({"wnd_id":"hoverball"})");
  vantor_window(R"({"type":"minisize"})");
}

bool CMainFrame::ball_keeper() { return keeper_->run(); }

void CMainFrame::wake_keeper() {
  if (parts_.wake_keeper) parts_.wake_keeper();
}

bool CMainFrame::vantor_visible() {
  const xid_t vantor = find_vantor_window();
  return vantor != 0 && !windows_.is_minimized(vantor);
}

void CMainFrame::set_ball_visible(bool visible) { keeper_->set_ball_visible(visible); }

}  // namespace morvel::app
