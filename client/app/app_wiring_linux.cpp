// The wiring of the client's parts: what each one is handed at construction,
// the periodic tasks, the page commands, and the orderly end.
#include <unistd.h>

#include "client/app/app_context_linux.h"
#include "client/app/app_names.h"
#include "client/app/load_error.h"
#include "client/app/own_processes.h"
#include "client/browser/event_handler.h"
#include "client/browser/origin.h"
#include "client/browser/window_interface.h"
#include "client/services/adapters.h"
#include "client/services/command_table.h"
#include "common/config/ini.h"
#include "common/config/program_names.h"
#include "common/sys/system.h"

namespace morvel::app {

using logger::level_t;

namespace {
constexpr std::int64_t keeper_interval = 5'000;  // 0.5 ms in 100 ns units
}  // namespace

base_api_t::options_t CdorvexApp::impl::api_options() {
  base_api_t::options_t o;
  o.base_dir = layout.install_dir;
  o.settings = &settings;
  o.state_dir = layout.state_dir;
  o.data_dir = layout.data_dir;
  // The shell's facts exist once the frame does; asked for at each call.
  o.work_area_size = [this]() -> std::pair<int, int> {
    if (!windows) return {0, 0};
    const rect_t r = windows->work_area();
    return {r.width(), r.height()};
  };
  o.index_url_text = [this]() -> std::string {
    CMainFrame* f = frame_ready.load();
    return f ? f->second_url() : std::string();
  };
  o.vantor.launch_vantor = [this](const Json::Value& params) { return vantor.launch(params); };
  o.vantor.close_vantor_link = [this] { vantor.close_link(); };
  o.push_to_browser = [this](const std::string& json) {
    if (push) push->push_to_browser(json);
  };
  return o;
}

vantor_control_t::collaborators_t CdorvexApp::impl::vantor_parts() {
  vantor_control_t::collaborators_t p;
  p.base_dir = api.base_dir();
  p.log = api.web_log();
  p.video_lane = [this](std::function<void()> task) { api.video_lane().push(std::move(task)); };
  p.page_lane = [this](std::function<void()> task) { api.page_lane().push(std::move(task)); };
  p.deliver = [this](const std::string& json) {
    if (!push) return;
    push->push_to_browser(json);
    // Back once the main thread has taken the script: a peer flooding the
    // link then holds one script at a time in its queue, not thousands.
    web->main_thread().call([] {});
  };
  p.rates = [this] {
    vantor_rates_t r;
    api.traffic_monitor().get_rates(program_names::vantor, r.up, r.down);
    return r;
  };
  p.store_params = [this](const std::string& name, const std::string& params) {
    api.set_process_params(name, params);
  };
  p.may_have_started = [this] { api.traffic_monitor().look_now(); };
  return p;
}

void CdorvexApp::impl::schedule_periodic_tasks() {
  const std::int64_t now = task::now_100ns();
  // Memory trim.
  timers.push_back(timing.schedule(now + 30 * task::ticks_per_second, [this]() -> std::int64_t {
    log(level_t::debug, "clear memory...");
    trim_process_memory(api.current_process(), ~std::uint64_t{0});
    if (web) web->handler().set_f5_reload(read_config("web", "enable_f5", "off") == "on");
    return 5 * task::ticks_per_minute;
  }));
  // Old log files and crash reports, for a client that runs for days.
  timers.push_back(timing.schedule(now + task::ticks_per_day, [this]() -> std::int64_t {
    prune_old_files();
    return task::ticks_per_day;
  }));
  // Hover-ball keeper.
  keeper_parked.store(false);
  timers.push_back(timing.schedule(now, [this] { return keeper_run(); }));
}

std::int64_t CdorvexApp::impl::keeper_run() {
  const std::uint64_t seen = keeper_events.load();
  CMainFrame* f = frame_ready.load();
  if (f && f->ball_keeper()) return keeper_interval;
  keeper_parked.store(true);
  // A change that arrived during the run must not be slept through.
  if (keeper_events.load() != seen && keeper_parked.exchange(false)) return keeper_interval;
  return 0;
}

// Keyboard lock: the hotkeys are held while the streaming client is on
// screen. Looked at when its window or the window's state changes (the
// desktop tells), once when the frame is ready, and at no other time.
void CdorvexApp::impl::check_keyboard_lock() {
  timing.schedule(task::now_100ns(), [this]() -> std::int64_t {
    CMainFrame* f = frame_ready.load();
    if (!f) return 0;
    const bool visible = f->vantor_visible() && vantor_watch.exists(vantor_exe);
    const int step = keyboard_lock_step(visible, keyboard_locked, log);
    if (step >= 0) {
      web->main_thread().post([this, step] {
        if (frame) frame->on_message(msg_hotkeys, step, 0);
      });
    }
    return 0;
  });
}

void CdorvexApp::impl::wake_keeper() {
  keeper_events.fetch_add(1);
  if (keeper_parked.exchange(false)) {
    timing.schedule(task::now_100ns(), [this] { return keeper_run(); });
  }
}

void CdorvexApp::impl::post_frame(std::function<void(CMainFrame&)> fn) {
  web->post_task(cef::post_task_t([this, fn = std::move(fn)] {
    if (frame) fn(*frame);
  }));
}

void CdorvexApp::impl::create_frame() {
  desktop = std::make_unique<desktop_t>();
  windows = std::make_unique<gtk_window_system_t>(*web, *desktop);
  // The streaming client's window came, went or changed its state.
  desktop->on_vantor_change([this] {
    wake_keeper();
    check_keyboard_lock();
    api.traffic_monitor().look_now();
  });

  CMainFrame::collaborators_t parts;
  parts.windows = windows.get();
  parts.log = log;
  parts.read_config = read_config;
  parts.mapfile_name = user_mapfile_name(mapfile_name, ::geteuid());
  parts.push_to_browser = [this](const std::string& json) {
    if (push) push->push_to_browser(json);
  };
  parts.remove_tray = [this] {
    web->main_thread().call([this] {
      if (tray) tray->remove();
    });
  };
  parts.hotkeys = [this](bool on) {
    web->main_thread().call([this, on] {
      if (!hotkeys) return;
      if (on) {
        hotkeys->register_keys();
      } else {
        hotkeys->unregister_keys();
      }
    });
  };
  parts.end_processes = [this] { end_processes(); };
  parts.wake_keeper = [this] { wake_keeper(); };
  frame = std::make_unique<CMainFrame>(std::move(parts));
}

void CdorvexApp::impl::create_shell_parts() {
  desktop->watch_windows();
  tray = std::make_unique<tray_t>(
      tray_t::actions_t{
          [this] { post_frame([](CMainFrame& f) { f.show_visible(f.find_wnd("main")); }); },
          [this] { frame->quit_process(); },
          [this] { post_frame([](CMainFrame& f) { f.toggle_ball(); }); },
      },
      module_dir() + "html/img/tray.png", log);
  tray->add();
  hotkeys = std::make_unique<hotkeys_t>([this] { post_frame([](CMainFrame& f) { f.on_hotkey_backslash(); }); },
                                        [this] { post_frame([](CMainFrame& f) { f.on_hotkey_slash(); }); }, log);
}

void CdorvexApp::impl::register_commands() {
  cef::func_map_t& funcs = web->app().funcs();
  morvel::command_deps_t deps;
  deps.api = &api;
  // The window commands and the messages between pages belong to the shell.
  auto bind = [&](const char* name, std::string (CMainFrame::*member)(const std::string&)) {
    deps.shell[name] = [this, member](const std::string& p) { return ((*frame).*member)(p); };
  };
  bind("pop_wnd", &CMainFrame::pop_wnd);
  bind("close_pop_wnd", &CMainFrame::close_pop_wnd);
  bind("show_pop_wnd", &CMainFrame::show_pop_wnd);
  bind("hide_pop_wnd", &CMainFrame::hide_pop_wnd);
  bind("show_minsized", &CMainFrame::show_minsized);
  bind("show_maxsized", &CMainFrame::show_maxsized);
  bind("show_restore", &CMainFrame::show_restore);
  bind("drag_wnd", &CMainFrame::drag_wnd);
  deps.shell["to_browser"] = [this](const std::string& p) { return push ? push->to_browser(p) : simple_reply(0, ""); };
  bind("lock_screen", &CMainFrame::lock_screen);
  bind("unlock_screen", &CMainFrame::unlock_screen);
  bind("vantor_window", &CMainFrame::vantor_window);
  deps.streaming = vantor.commands();
  morvel::register_commands(funcs, deps);
  // The ball's page may show or hide its own window: the keeper looks again.
  web->handler().set_ui_int([this, ui_int = cef::make_window_interface(*web)](
                                window_handle_t window, const std::string& wnd_id, const std::string& json) {
    std::string reply = ui_int(window, wnd_id, json);
    wake_keeper();
    return reply;
  });
}

void CdorvexApp::impl::create_push() {
  cef::page_push_t::collaborators_t pp;
  pp.run_script = [this](const std::string& name, const std::string& script) { return web->excute_js(name, script); };
  pp.window_known = [this](const std::string& id) { return frame->has_window(id); };
  pp.reply = [](int code, const std::string& msg) { return simple_reply(code, msg); };
  // Runs on the page lane (see the load-end callback); the frame's window
  // work goes to the main thread from there.
  pp.notify_frame = [this](int first) {
    if (frame) frame->on_message(msg_state, first, 0);
  };
  pp.facts = [this] {
    return std::vector<std::pair<std::string, std::string>>{
        {"mac", netbios_mac()}, {"ip", computer_ip()}, {"http_port", port}};
  };
  pp.is_trusted = [this](const std::string& url) { return cef::is_trusted_url(url, web->trusted_origins()); };
  pp.index_url = index_url;
  pp.ball_pages = cef::page_push_t::ball_pages(port.empty() ? std::string() : "http://127.0.0.1:" + port, index_url);
  push = std::make_unique<cef::page_push_t>(std::move(pp), log);
}

void CdorvexApp::impl::on_load_error(const std::string& wnd_id, const std::string& url) {
  // Off the command thread until the retry is due.
  const std::int64_t due = task::now_100ns() + load_retry_delay_s * task::ticks_per_second;
  timing.schedule(due, [this, wnd_id, url]() -> std::int64_t {
    web->post_task(cef::post_task_t([this, wnd_id, url] { retry_failed_load(load_retry_parts(), wnd_id, url); }));
    return 0;
  });
}

load_retry_parts_t CdorvexApp::impl::load_retry_parts() {
  load_retry_parts_t parts;
  parts.open_with_handler = [this](const std::string& url) {
    bool opened = false;
    web->main_thread().call([&] { opened = open_with_default_handler(url); });
    return opened;
  };
  parts.start_fallback_browser = [](const std::string& url) {
    spawn_request_t req;
    req.exe = "x-www-browser";
    req.argv = {"x-www-browser", url};
    spawn_process(req);
  };
  parts.reload = [this](const std::string& wnd_id) { web->reload(wnd_id); };
  parts.navigate = [this](const std::string& wnd_id, const std::string& url) { web->handler().navigate(wnd_id, url); };
  return parts;
}

void CdorvexApp::impl::end_processes() {
  api.kill_progress(vantor_exe);
  const std::string self = api.current_process().empty() ? client_exe : api.current_process();
  const auto me = static_cast<std::uint32_t>(::getpid());
  // Another account's client on this machine is that person's session: only ours end.
  for (std::uint32_t pid : same_account_others(find_process_ids(self), me, process_user_name)) {
    kill_process_by_id(pid);
  }
  // Ending at once skips every destructor: the last lines, "main process
  // quit" among them, must reach the file now.
  if (daily) daily->flush();
  api.flush_logs();
  page_server.flush_logs();
  _exit(0);
}

}  // namespace morvel::app
