// The client's application context, shared by the files of the application
// object: the start-up sequence (app_linux.cpp), the wiring of the parts
// (app_wiring_linux.cpp) and the hidden frame with its messages and the
// session's signals (frame_messages_linux.cpp).
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/app/app.h"
#include "client/app/desktop.h"
#include "client/app/hotkeys.h"
#include "client/app/load_error.h"
#include "client/app/main_frame.h"
#include "client/app/single_instance.h"
#include "client/app/tray.h"
#include "client/app/window_system_linux.h"
#include "client/browser/page_push.h"
#include "client/browser/page_server/page_server.h"
#include "client/browser/web.h"
#include "client/services/base_api.h"
#include "client/vantor/vantor_control.h"
#include "client/vantor/vantor_link.h"
#include "common/config/layout.h"
#include "common/config/paths.h"
#include "common/config/settings.h"
#include "common/log/per_day_file.h"
#include "common/sys/process.h"
#include "common/sys/text.h"
#include "common/task/timing_task.h"

namespace morvel::app {

using config_reader_t = std::function<std::string(const std::string&, const std::string&, const std::string&)>;

struct CdorvexApp::impl {
  explicit impl(layout_t where) : layout(std::move(where)) {}

  // The application context, in construction order.
  // Where every file lives, and the settings read from there.
  const layout_t layout;
  settings_t settings{{layout.user_ini, layout.operator_ini, layout.shipped_ini}};
  // (section, key, default) as the client uses it; answered from memory, so
  // callers on the main loop never wait for the disk.
  config_reader_t read_config = [this](const std::string& section, const std::string& key, const std::string& def) {
    return settings.value(section, key, def);
  };
  std::vector<std::string> args;
  logger::logger_t logger{text_to_flag(settings.value("log", "level", "0"))};
  logger::log_func_t log = logger.log_func();
  task::timing_task_t timing{log};
  std::unique_ptr<logger::sink::per_day_file_t> daily;
  base_api_t api{log, timing, api_options()};
  // The streaming client's link and its commands; the link is declared last
  // so its thread stops before anything its callbacks reach goes away.
  vantor_control_t vantor{link, vantor_parts()};
  std::string index_url;
  std::string port;
  page_server_t page_server{text_to_flag(settings.value("log", "level", "0")), layout.state_dir};
  bool services_started = false;
  std::atomic<bool> keyboard_locked{false};
  // Names of the processes seen by the keyboard-lock task (its thread only).
  process_name_watch_t vantor_watch;

  instance_lock_t instance{layout.runtime_dir, mutex_name};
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
  // changes nothing; every change it looks at wakes it (wake_keeper). Each
  // wake-up costs tens of microseconds of a core, so 2000 idle runs a second
  // are not free.
  std::atomic<bool> keeper_parked{true};
  std::atomic<std::uint64_t> keeper_events{0};
  void check_keyboard_lock();
  std::int64_t keeper_run();
  void wake_keeper();

  // Start-up (app_linux.cpp).
  bool check_user();
  bool hand_root_over();
  void start_services();
  void fetch_updater_later();

  // Wiring (app_wiring_linux.cpp).
  base_api_t::options_t api_options();
  vantor_control_t::collaborators_t vantor_parts();
  void schedule_periodic_tasks();
  // Applies the retention settings to this process's log and crash report folders.
  void prune_old_files();
  // The desktop, the window system and the main frame: what the main page needs.
  void create_frame();
  // The tray, the hotkeys and the watch over other programs' windows.
  void create_shell_parts();
  void register_commands();
  void create_push();
  void post_frame(std::function<void(CMainFrame&)> fn);
  void on_load_error(const std::string& wnd_id, const std::string& url);
  load_retry_parts_t load_retry_parts();
  void end_processes();

  // The hidden frame and the session's signals (frame_messages_linux.cpp).
  void create_frame_window();
  void quit_on_session_end();
  void close_frame();
  static GdkFilterReturn frame_filter(GdkXEvent* xev, GdkEvent*, gpointer self);
};

}  // namespace morvel::app
