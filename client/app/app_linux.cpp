#include "client/app/app.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "client/app/app_names.h"
#include "client/app/command_line.h"
#include "common/crash/thread_stack.h"
#include "client/app/desktop.h"
#include "client/app/housekeeping.h"
#include "client/app/hotkeys.h"
#include "client/app/main_frame.h"
#include "client/app/net_facts.h"
#include "client/app/single_instance.h"
#include "client/app/tray.h"
#include "client/app/updater_fetch.h"
#include "client/app/window_params.h"
#include "client/app/window_system_linux.h"
#include "client/browser/event_handler.h"
#include "client/browser/origin.h"
#include "client/browser/page_push.h"
#include "client/browser/page_server/page_server.h"
#include "client/browser/web.h"
#include "client/browser/window_interface.h"
#include "client/services/adapters.h"
#include "client/services/base_api.h"
#include "client/services/command_table.h"
#include "client/vantor/vantor_control.h"
#include "client/vantor/vantor_link.h"
#include "common/config/ini.h"
#include "common/config/paths.h"
#include "common/config/program_names.h"
#include "common/config/version.h"
#include "common/http/fetch.h"
#include "common/log/per_day_file.h"
#include "common/sys/desktop_user.h"
#include "common/sys/display_backend.h"
#include "common/sys/process.h"
#include "common/sys/system.h"
#include "common/sys/text.h"
#include "common/task/timing_task.h"

namespace morvel::app {

using logger::level_t;

namespace {

constexpr std::int64_t keeper_interval = 5'000;  // 0.5 ms in 100 ns units

std::string read_config(const std::string& section, const std::string& key, const std::string& def) {
  return ini_read_value(client_config_ini, section, key, def);
}

void sleep_s(int s) { std::this_thread::sleep_for(std::chrono::seconds(s)); }

// Hands folder and the files directly in it that this process's user owns to
// uid (and its primary group), links left alone.
void give_files_to(const std::string& folder, uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  if (!pw) return;
  const auto give = [&](const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid() && !S_ISLNK(st.st_mode)) {
      (void)::lchown(path.c_str(), uid, pw->pw_gid);
    }
  };
  give(folder);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    give(it->path().string());
  }
}

std::string file_name(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

struct CdorvexApp::impl {
  // The application context, in construction order.
  std::vector<std::string> args;
  logger::logger_t logger{logger::verbose_from_config()};
  logger::log_func_t log = logger.log_func();
  task::timing_task_t timing{log};
  std::unique_ptr<logger::sink::per_day_file_t> daily;
  base_api_t api{log, timing, api_options()};
  // The streaming client's link and its commands; the link is declared last
  // so its thread stops before anything its callbacks reach goes away.
  vantor_control_t vantor{link, vantor_parts()};
  std::string index_url;
  std::string port;
  page_server_t page_server;
  bool services_started = false;
  std::atomic<bool> keyboard_locked{false};
  // Names of the processes seen by the keyboard-lock task (its thread only).
  process_name_watch_t vantor_watch;

  instance_lock_t instance{runtime_dir(), mutex_name};
  vantor_link_t link{log};

  // Built by the start-up sequence, on the main thread.
  std::unique_ptr<cef::web_t> web;
  std::unique_ptr<desktop_t> desktop;
  std::unique_ptr<gtk_window_system_t> windows;
  std::unique_ptr<CMainFrame> frame;
  std::unique_ptr<cef::page_push_t> push;
  std::unique_ptr<tray_t> tray;
  std::unique_ptr<hotkeys_t> hotkeys;
  GtkWidget* frame_window = nullptr;
  std::atomic<CMainFrame*> frame_ready{nullptr};
  std::vector<std::shared_ptr<task::timer_handle_t>> timers;
  // The keeper runs every 0.5 ms while it has work and parks when a run
  // changes nothing; every change it looks at wakes it (wake_keeper), and the
  // keyboard-lock task wakes it each second as a backstop. Each wake-up costs
  // tens of microseconds of a core, so 2000 idle runs a second are not free.
  std::atomic<bool> keeper_parked{true};
  std::atomic<std::uint64_t> keeper_events{0};
  std::int64_t keeper_run();
  void wake_keeper();

  base_api_t::options_t api_options();
  vantor_control_t::collaborators_t vantor_parts();
  void schedule_periodic_tasks();
  bool check_user();
  void start_services();
  void create_frame();
  void register_commands();
  void post_frame(std::function<void(CMainFrame&)> fn);
  void on_load_error(const std::string& wnd_id, const std::string& url);
  void end_processes();
  static GdkFilterReturn frame_filter(GdkXEvent* xev, GdkEvent*, gpointer self);
};

CdorvexApp::CdorvexApp(int argc, char** argv) : impl_(std::make_unique<impl>()) {
  impl_->args.assign(argv, argv + argc);
  impl_->daily = std::make_unique<logger::sink::per_day_file_t>(impl_->logger, impl_->timing);
  impl_->daily->start(app_name);
  impl_->schedule_periodic_tasks();
}

CdorvexApp::~CdorvexApp() = default;

base_api_t::options_t CdorvexApp::impl::api_options() {
  base_api_t::options_t o;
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
  return p;
}

void CdorvexApp::impl::schedule_periodic_tasks() {
  const std::int64_t now = task::now_100ns();
  // Memory trim.
  timers.push_back(timing.schedule(now + 30 * task::kTicksPerSecond, [this]() -> std::int64_t {
    log(level_t::debug, "clear memory...");
    trim_process_memory(api.current_process(), ~std::uint64_t{0});
    if (web) web->handler().set_f5_reload(read_config("web", "enable_f5", "off") == "on");
    return 5 * task::kTicksPerMinute;
  }));
  // Keyboard lock: the hotkeys are held while the streaming client is on screen.
  timers.push_back(timing.schedule(now, [this]() -> std::int64_t {
    CMainFrame* f = frame_ready.load();
    if (!f) return task::kTicksPerSecond;
    const bool visible = vantor_watch.exists(vantor_exe) && f->vantor_visible();
    const int step = keyboard_lock_step(visible, keyboard_locked, log);
    wake_keeper();
    if (step >= 0) {
      web->main_thread().post([this, step] {
        if (frame) frame->on_message(msg_hotkeys, step, 0);
      });
    }
    return task::kTicksPerSecond;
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

void CdorvexApp::impl::wake_keeper() {
  keeper_events.fetch_add(1);
  if (keeper_parked.exchange(false)) {
    timing.schedule(task::now_100ns(), [this] { return keeper_run(); });
  }
}

bool CdorvexApp::impl::check_user() {
  const auto name = process_user_name(static_cast<std::uint32_t>(::getpid()));
  if (!name) {
    log(level_t::warning, "get process username fail,quit");
    sleep_s(10);
    return false;
  }
  std::string lower = *name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  log(level_t::warning, logger::format("process start with [user=%s]", lower));
  bool system_account = lower == "system" || lower.empty();
  if (!system_account && ::geteuid() == 0) {
    // Root stands for the system account when the desktop belongs to
    // someone else: the client must not give that user's pages root's rights.
    const auto session = find_desktop_session();
    if (session && session->uid != 0) {
      log(level_t::warning, logger::format("desktop session belongs to [uid=%u], restart as that user",
                                           static_cast<unsigned>(session->uid)));
      system_account = true;
      // The instance that takes over goes on writing today's log files.
      if (daily) daily->flush();
      give_files_to(module_dir() + "log", session->uid);
    } else {
      log(level_t::warning, "running as root in a root session");
    }
  }
  if (!system_account) return true;
  sleep_s(10);
  run_as_desktop_user(executable_path(), "");
  return false;
}

void CdorvexApp::impl::start_services() {
  // The page server holds its port before it is named anywhere: the pages'
  // trusted origin is always this socket, never one another program took.
  const std::uint16_t port_number = page_server.open();
  port = port_number == 0 ? std::string() : std::to_string(port_number);
  if (port_number == 0) log(level_t::error, "local server has no port; no page is loaded from it");
  api.init();
  vantor.install_callbacks();
  link.start();
  if (port_number != 0) start_thread([this] { page_server.start(); }).detach();
  services_started = true;
}

void CdorvexApp::impl::post_frame(std::function<void(CMainFrame&)> fn) {
  web->post_task(cef::post_task_t([this, fn = std::move(fn)] {
    if (frame) fn(*frame);
  }));
}

GdkFilterReturn CdorvexApp::impl::frame_filter(GdkXEvent* xev, GdkEvent*, gpointer self) {
  auto* d = static_cast<impl*>(self);
  auto* e = static_cast<XEvent*>(xev);
  if (e->type != ClientMessage) return GDK_FILTER_CONTINUE;
  Display* dpy = e->xclient.display;
  if (e->xclient.message_type != XInternAtom(dpy, "ORBIN_FRAME_MESSAGE", False) || e->xclient.format != 32) {
    return GDK_FILTER_CONTINUE;
  }
  const long message = e->xclient.data.l[0];
  const long first = e->xclient.data.l[1];
  const long second = e->xclient.data.l[2];
  if (message == msg_hotkeys) {
    // Hotkeys belong to this thread.
    if (d->frame) d->frame->on_message(message, first, second);
  } else if (message == msg_quit || message == msg_state || message == cmd_quit || message == cmd_toggle_ball) {
    d->post_frame([message, first, second](CMainFrame& f) { f.on_message(message, first, second); });
  }
  return GDK_FILTER_REMOVE;
}

void CdorvexApp::impl::end_processes() {
  api.kill_progress(vantor_exe);
  const std::string self = api.current_process().empty() ? client_exe : api.current_process();
  const auto me = static_cast<std::uint32_t>(::getpid());
  for (std::uint32_t pid : find_process_ids(self)) {
    if (pid != me) kill_process_by_id(pid);
  }
  // Killing ourselves skips every destructor: the last lines, "main process
  // quit" among them, must reach the file now.
  if (daily) daily->flush();
  api.flush_logs();
  page_server.flush_logs();
  kill_process_by_id(me);
  _exit(0);
}

void CdorvexApp::impl::create_frame() {
  // The hidden frame: realized, never shown, found by its title.
  frame_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(frame_window), frame_title);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(frame_window), TRUE);
  gtk_window_set_type_hint(GTK_WINDOW(frame_window), GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_widget_realize(frame_window);
  gdk_window_add_filter(gtk_widget_get_window(frame_window), frame_filter, this);
  g_signal_connect(frame_window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* d = static_cast<impl*>(self);
                     if (d->frame) d->frame->close_mapfile();
                     gtk_main_quit();
                     return TRUE;
                   }),
                   this);

  desktop = std::make_unique<desktop_t>();
  windows = std::make_unique<gtk_window_system_t>(*web, *desktop);
  desktop->on_vantor_change([this] { wake_keeper(); });

  CMainFrame::collaborators_t parts;
  parts.windows = windows.get();
  parts.log = log;
  parts.read_config = read_config;
  parts.push_to_browser = [this](const std::string& json) {
    if (push) push->push_to_browser(json);
  };
  parts.post_task = [this](std::function<void()> fn) { web->post_task(cef::post_task_t(std::move(fn))); };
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
  web->handler().set_ui_int(cef::make_window_interface(*web));
}

void CdorvexApp::impl::on_load_error(const std::string& wnd_id, const std::string& url) {
  // Retried after 5 seconds, off the command thread until then.
  timing.schedule(task::now_100ns() + 5 * task::kTicksPerSecond, [this, wnd_id, url]() -> std::int64_t {
    web->post_task(cef::post_task_t([this, wnd_id, url] {
      // Only the game links themselves go to the desktop, not a page that mentions one.
      if (cef::is_game_link(url)) {
        bool opened = false;
        web->main_thread().call([&] {
          opened = open_with_default_handler(url);
        });
        if (!opened && url.size() < 4096) {
          spawn_request_t req;
          req.exe = "x-www-browser";
          req.argv = {"x-www-browser", url};
          spawn_process(req);
        }
        web->reload(wnd_id);
      } else {
        web->handler().navigate(wnd_id, url);
      }
    }));
    return 0;
  });
}

namespace {

// The product's icon for every window the client opens (and so for the task
// bar and the window switcher), in the sizes the desktop picks from.
void set_window_icons(const std::string& folder) {
  GList* icons = nullptr;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const std::string path = folder + "app-" + std::to_string(size) + ".png";
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr)) icons = g_list_append(icons, pixbuf);
  }
  if (icons) gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace

bool CdorvexApp::InitInstance() {
  impl& d = *impl_;
  // 1. Command line.
  const bool from_updater = read_command_line(
      d.args, [](const std::string& s, const std::string& k, const std::string& v) { return ini_write_value(client_config_ini, s, k, v); },
      d.log);

  // 2. Hand over to the updater.
  if (!from_updater) {
    const std::string updater = module_dir() + updater_exe;
    if (run_in_default_desktop(updater, "", true)) return false;
    const std::string server = read_config("update", "server", "");
    if (server.empty()) {
      d.log(level_t::warning, "updater missing and no update server configured");
    } else {
      auto log = d.log;
      start_thread([updater, server, log] {
        http::getter_t getter(log, app_version());
        const std::string url = server + updater_download_path;
        const std::string err = install_fetched_updater(
            updater, [&] { return getter.http_get_retry(url); },
            updater_signature_check(module_dir(), [&] { return getter.http_get_retry(url + ".sig"); }));
        if (!err.empty()) log(level_t::error, "download updater: " + err);
      }).detach();
    }
  }

  cef::web_t::prepare_process(read_config);
  use_x11_backend(d.log);
  gtk_init(nullptr, nullptr);
  set_window_icons(module_dir() + "html/img/");

  // 3. Network.
  bool alive = false;
  for (int i = 0; i < 3 && !alive; ++i) {
    alive = network_alive();
    d.log(level_t::warning, logger::format("wait for netcard init [state=%d]", alive ? 1 : 0));
    if (!alive) sleep_s(10);
  }
  if (!alive) {
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                            "网络未初始化，请稍后重试");
    gtk_window_set_title(GTK_WINDOW(box), product_title);
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    return false;
  }

  // 4. User.
  d.log(level_t::warning, "wait for administrator init [state=0]");
  if (!d.check_user()) {
    d.log(level_t::warning, "check process do not start with administrator");
    return false;
  }

  // 5. Leftovers of earlier updates.
  d.log(level_t::info, "[update] remove all tmp files...");
  remove_tmp_files(module_dir());

  // 6. Our own executable's name.
  d.api.set_current_process(file_name(d.args.empty() ? executable_path() : d.args[0]), "");

  // 7. Single instance.
  if (!d.instance.acquire()) {
    // The first instance shows its own main window: GTK there must learn it
    // is shown, or a hidden window would not stay on screen.
    desktop_t desktop;
    if (!desktop.post_frame_message(frame_title, msg_state, 1, 0)) {
      if (const auto window = window_mapfile_t::read(mapfile_name); window && *window) {
        desktop.show_normal(*window);
        desktop.activate(*window);
      }
    }
    gdk_display_flush(gdk_display_get_default());
    d.log(level_t::warning, "main process already exist");
    return false;
  }
  window_mapfile_t::remove_stale(mapfile_name);

  // 8. Services.
  d.start_services();

  // 10-11. Browser engine.
  const bool single = text_to_flag(read_config("app", "single", "1"));
  d.web = std::make_unique<cef::web_t>(
      [](const std::string&) {},  // the engine's diagnostics are not kept
      [&d](const std::string& url) {
        if (d.push) d.push->on_page_loaded(url);
      },
      nullptr,
      [&d](int, const std::string& wnd_id, const std::string&, const std::string& url) { d.on_load_error(wnd_id, url); },
      read_config, d.log);
  d.web->handler().set_f5_reload(false);
  // The main page's address is read once; its origin and the page server's may use the native functions.
  // Without a port of its own no page is loaded from the page server: the
  // default main page is then none, and its origin is not trusted.
  const std::string default_url = d.port.empty() ? std::string() : "http://127.0.0.1:" + d.port + "/html/index.html";
  d.index_url = read_config("config", "url", default_url);
  cef::engine_options_t options;
  options.extension_dir = module_dir();
  if (!d.port.empty()) options.trusted_origins = {"http://127.0.0.1:" + d.port};
  if (!d.index_url.empty()) options.trusted_origins.push_back(d.index_url);
  options.single_process = single;
  if (!d.web->initialize(options)) {
    d.log(level_t::error, "cef wedb init fail!");
    return false;
  }

  // 13-14. Commands and the hidden main frame.
  d.create_frame();
  d.register_commands();

  // 16. Main page.
  cef::page_push_t::collaborators_t pp;
  pp.run_script = [&d](const std::string& name, const std::string& script) { return d.web->excute_js(name, script); };
  pp.window_known = [&d](const std::string& id) { return d.frame->has_window(id); };
  pp.reply = [](int code, const std::string& msg) { return simple_reply(code, msg); };
  pp.notify_frame = [&d](int first) {
    d.post_frame([first](CMainFrame& f) { f.on_message(msg_state, first, 0); });
  };
  pp.facts = [&d] {
    return std::vector<std::pair<std::string, std::string>>{
        {"mac", netbios_mac()}, {"ip", computer_ip()}, {"http_port", d.port}};
  };
  pp.index_url = d.index_url;
  d.push = std::make_unique<cef::page_push_t>(std::move(pp), d.log);
  d.api.start_lanes();
  d.frame_ready.store(d.frame.get());
  if (!d.index_url.empty()) {
    d.frame->set_index_url(d.index_url);
    d.frame->open_main_window("main", "main");
  }

  // 17. Periodic tasks.
  d.timing.start();

  // 18. Versions of the streaming client the version map no longer names.
  prune_vantor_folder(module_dir() + "Vantor",
                      parse_version_map(ini_read_value("config/version.ini", "config", "version", ""), d.log));

  // The end of the session (SIGTERM, SIGHUP) closes the frame like a window close.
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    g_unix_signal_add(sig, +[](gpointer self) -> gboolean {
      auto* d = static_cast<impl*>(self);
      if (d->frame) d->frame->close_mapfile();
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, &d);
  }
  return true;
}

void CdorvexApp::Run() { gtk_main(); }

int CdorvexApp::ExitInstance() {
  impl& d = *impl_;
  d.frame_ready.store(nullptr);
  // The main loop has ended: release every thread waiting for it before
  // joining the threads that may be among them.
  if (d.web) d.web->main_thread().stop();
  d.timing.stop();
  if (d.web) d.web->shutdown();
  if (d.services_started) {
    d.api.traffic_monitor().stop();
    d.link.stop();
    d.api.stop_lanes();
    d.page_server.stop();
  }
  d.instance.release();
  return 0;
}

}  // namespace morvel::app
