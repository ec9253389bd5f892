// The client's start-up sequence, main loop and orderly shutdown.
#include "client/app/app.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>

#include "client/app/app_context_linux.h"
#include "client/app/app_names.h"
#include "client/app/command_line.h"
#include "client/app/housekeeping.h"
#include "client/app/main_page.h"
#include "common/config/leftover_backups.h"
#include "client/app/net_facts.h"
#include "client/app/network_wait.h"
#include "client/app/updater_fetch.h"
#include "client/browser/event_handler.h"
#include "client/browser/web.h"
#include "common/config/build_info.h"
#include "common/config/ini.h"
#include "common/config/program_names.h"
#include "common/config/version.h"
#include "common/crash/crash_handler.h"
#include "common/crash/thread_stack.h"
#include "common/http/fetch.h"
#include "common/log/retention.h"
#include "common/sys/desktop_user.h"
#include "common/sys/display_backend.h"
#include "common/sys/process.h"
#include "common/sys/system.h"
#include "common/sys/text.h"
#include "updater/manifest_trust.h"
#include "updater/mirrors.h"
#include "updater/update_config.h"

namespace morvel::app {

using logger::level_t;

namespace {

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

CdorvexApp::CdorvexApp(int argc, char** argv, layout_t layout) : impl_(std::make_unique<impl>(std::move(layout))) {
  impl_->args.assign(argv, argv + argc);
  impl_->daily =
      std::make_unique<logger::sink::per_day_file_t>(impl_->logger, impl_->timing, impl_->layout.state_dir);
  impl_->daily->start(app_name);
  impl_->log(level_t::info, version_line(program_names::client, app_version()));
  impl_->prune_old_files();
  impl_->schedule_periodic_tasks();
}

CdorvexApp::~CdorvexApp() = default;

void CdorvexApp::impl::prune_old_files() {
  // The folders the logger and the crash handler of this process write into.
  logger::prune_logs_and_dumps(daily ? daily->folder() : std::filesystem::path(), installed_crash_dump_folder(), log);
}

bool CdorvexApp::impl::check_user() {
  const auto name = process_user_name(static_cast<std::uint32_t>(::getpid()));
  if (!name) {
    // Text kept for the service's support, who search stored log files for it; the pause
    // keeps whatever restarts the client (session autostart, a service) from spinning.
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
      if (daily) daily->flush();
      // In a portable folder the instance that takes over goes on writing
      // today's log files; a system installation's root keeps its own.
      if (layout.kind == install_kind_t::portable) give_files_to(layout.install_dir + "log", session->uid);
    } else {
      log(level_t::warning, "running as root in a root session");
    }
  }
  if (!system_account) return true;
  // Started at boot by a service, the client gives the desktop session time to come up.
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

void CdorvexApp::impl::fetch_updater_later() {
  // Root's update service keeps a system installation whole; the user could
  // not write there anyway.
  if (layout.kind == install_kind_t::system) {
    log(level_t::warning, "updater missing from the system installation; not fetched");
    return;
  }
  // For the next start: this one goes on without it.
  const std::vector<std::string> servers = parse_servers(read_config("update", "server", ""));
  if (servers.empty()) {
    log(level_t::warning, "updater missing and no update server configured");
    return;
  }
  start_thread([updater = module_dir() + updater_exe, servers, log = log] {
    http::getter_t getter(log, app_version());
    // Each address on every listed server in turn, rounds of the retrying fetch's length.
    const auto fetch = [&](const std::string& url) {
      const auto urls = mirror_urls(url, servers);
      if (urls.size() == 1) return getter.http_get_retry(url);
      for (int round = 0; round < http::retry_attempts; ++round) {
        for (const auto& candidate : urls) {
          std::string body = getter.http_get(candidate, http::retry_timeout_s);
          if (!body.empty()) return body;
        }
        std::this_thread::sleep_for(http::retry_pause);
      }
      return std::string();
    };
    const std::string folder = module_dir();
    const std::string update_ini_file = folder + "config/update.ini";
    const std::string keys = ini_read_file(update_ini_file, "update", "public_key", "");
    std::string err;
    if (keys.empty()) {
      err = install_fetched_updater(updater, [&] { return fetch(servers.front() + updater_download_path); });
    } else {
      // A signed installation takes the updater only as an entry of its
      // signed manifest: a bare signed file could be any file the key signed.
      signed_updater_source_t source;
      source.public_keys = keys;
      source.manifest_url = ini_read_file(update_ini_file, "update", "self_url", servers.front() + self_manifest_path);
      source.state_path = folder + update_state_file;
      source.fetch = fetch;
      fetched_updater_t got = fetch_signed_updater(source);
      err = got.error;
      if (err.empty()) err = install_fetched_updater(updater, [&] { return std::move(got.program); });
    }
    if (!err.empty()) log(level_t::error, "download updater: " + err);
  }).detach();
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
  // Root hands over to the desktop's user before it writes a setting, starts
  // the updater or lets GTK load the modules its environment names: nothing
  // of the installation but this program runs as root.
  bool user_checked = false;
  if (::geteuid() == 0) {
    d.log(level_t::warning, "wait for administrator init [state=0]");
    if (!d.check_user()) {
      d.log(level_t::warning, "check process do not start with administrator");
      return false;
    }
    user_checked = true;
  }

  // 1. Command line.
  const bool from_updater = read_command_line(
      d.args, [&d](const std::string& s, const std::string& k, const std::string& v) { return d.settings.write(s, k, v); },
      d.log);

  // 2. Hand over to the updater.
  if (!from_updater) {
    const std::string updater = module_dir() + updater_exe;
    if (run_in_default_desktop(updater, "", true)) return false;
    d.fetch_updater_later();
  }

  cef::web_t::prepare_process(d.read_config);
  use_x11_backend(d.log);
  gtk_init(nullptr, nullptr);
  set_window_icons(module_dir() + "html/img/");

  // 3. Network: waits until it is up or the person quits.
  network_wait_parts_t network;
  network.alive = network_alive;
  network.pause = [] { sleep_s(10); };
  network.wait_with_box = [&d](const std::function<bool()>& check) {
    // The periodic flush starts later: an operator reading the log of a seat
    // held at this box sees why.
    if (d.daily) d.daily->flush();
    return network_box(product_title, "网络未初始化，请稍后重试", 10, [&] {
      const bool up = check();
      if (d.daily) d.daily->flush();
      return up;
    });
  };
  if (!wait_for_network(network, d.log)) return false;

  // 4. User.
  if (!user_checked) d.log(level_t::warning, "wait for administrator init [state=0]");
  if (!user_checked && !d.check_user()) {
    d.log(level_t::warning, "check process do not start with administrator");
    return false;
  }

  // 5. Leftovers of earlier updates (root's update service clears a system
  // installation's own).
  d.log(level_t::info, "[update] remove all tmp files...");
  if (d.layout.kind == install_kind_t::portable) remove_leftover_backups(d.layout.install_dir);

  // 6. Our own executable's name.
  d.api.set_current_process(file_name(d.args.empty() ? executable_path() : d.args[0]), "");

  // 7. Single instance.
  if (!d.instance.acquire()) {
    // The first instance shows its own main window: GTK there must learn it
    // is shown, or a hidden window would not stay on screen.
    desktop_t desktop;
    if (!desktop.post_frame_message(frame_title, msg_state, 1, 0)) {
      if (const auto window = window_mapfile_t::read(user_mapfile_name(mapfile_name, ::geteuid())); window && *window) {
        desktop.show_normal(*window);
        desktop.activate(*window);
      }
    }
    gdk_display_flush(gdk_display_get_default());
    d.log(level_t::warning, "main process already exist");
    return false;
  }
  window_mapfile_t::remove_stale(user_mapfile_name(mapfile_name, ::geteuid()));

  // 8. Services.
  d.start_services();

  // 10-11. Browser engine.
  const bool single = text_to_flag(d.read_config("app", "single", "1"));
  d.web = std::make_unique<cef::web_t>(
      [](const std::string&) {},  // the engine's diagnostics are not kept
      // On the page lane, not the command thread: a window shows once its page
      // loaded even while a command holds that thread (query_system_info takes a second).
      [&d](const cef::page_load_t& load) {
        d.api.page_lane().push([&d, load] {
          if (d.push) d.push->on_page_loaded(load);
        });
      },
      nullptr,
      [&d](int, const std::string& wnd_id, const std::string&, const std::string& url) { d.on_load_error(wnd_id, url); },
      d.read_config, d.log);
  d.web->handler().set_f5_reload(false);
  // The main page's address is read once; its origin and the page server's may use the native functions.
  // Without a port of its own no page is loaded from the page server: the
  // default main page is then none, and its origin is not trusted.
  const std::string default_url = default_main_url(d.port, d.layout.install_dir, [](const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
  });
  d.index_url = d.read_config("config", "url", default_url);
  cef::engine_options_t options;
  options.extension_dir = d.layout.install_dir;
  options.private_dir = d.layout.runtime_dir;
  if (!d.port.empty()) options.trusted_origins = {"http://127.0.0.1:" + d.port};
  if (!d.index_url.empty()) options.trusted_origins.push_back(d.index_url);
  // The link takes the user's own programs, and the views' network process is one.
  if (d.link.port() != 0) options.closed_ports = {d.link.port()};
  options.single_process = single;
  if (!d.web->initialize(options)) {
    // Spelled as the service's support searches stored log files for it.
    d.log(level_t::error, "cef wedb init fail!");
    return false;
  }

  // 13. Commands. A page's calls are handled only from the main loop, which
  // runs once this sequence returns: every command is in place before the
  // first call, however early the page below is asked for.
  d.register_commands();

  // 14-16. The frame and the main page, asked for as soon as the engine can
  // load it: the web process takes longer to start than everything below,
  // which comes up meanwhile. The window still shows only once its page has
  // loaded, and that is handled from the main loop, after all of it.
  d.create_frame();
  d.create_push();
  d.api.start_lanes();
  d.frame_ready.store(d.frame.get());
  if (!d.index_url.empty()) {
    d.frame->set_index_url(d.index_url);
    d.frame->open_main_window("main", "main");
  }

  // What the page does not need: the hidden frame window that outside
  // programs post to, the tray, the hotkeys and the watch over other
  // programs' windows.
  d.create_frame_window();
  d.create_shell_parts();
  d.check_keyboard_lock();

  // 17. Periodic tasks.
  d.timing.start();

  // 18. Versions of the streaming client the version map no longer names
  // (in a system installation that folder is root's to keep).
  if (d.layout.kind == install_kind_t::portable) {
    prune_vantor_folder(d.layout.install_dir + "Vantor",
                        parse_version_map(ini_read_value("config/version.ini", "config", "version", ""), d.log));
  }

  d.quit_on_session_end();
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
