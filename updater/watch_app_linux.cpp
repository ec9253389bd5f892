#include "updater/watch_app.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "common/config/paths.h"
#include "common/crash/crash_handler.h"
#include "common/log/logger.h"
#include "common/log/per_day_file.h"
#include "common/sys/desktop_user.h"
#include "common/sys/display_backend.h"
#include "common/sys/process.h"
#include "common/task/timing_task.h"
#include "updater/auto_update.h"
#include "updater/client_process.h"
#include "updater/client_whole.h"
#include "updater/service/service_watch.h"
#include "updater/update_config.h"
#include "updater/update_dlg.h"
#include "updater/user_state_dir.h"

namespace morvel {

using logger::level_t;

namespace {

// A run's downloads each allow a minute without data, with retries.
constexpr std::chrono::minutes quiet_limit{10};

// The session user may point the window at another socket; it only ever
// fools that user's own window.
constexpr const char* socket_env = "ORBIN_UPDATE_SOCKET";
// Likewise the user's own wait for the service's checks (the end-to-end tests
// set it, since /etc/orbin is the machine's).
constexpr const char* start_wait_env = "ORBIN_START_WAIT";

// Ends this user's running client of the installation, then starts it with
// "--update <our pid>", as the updater does after a run.
void restart_client(const std::string& client, const logger::log_func_t& log) {
  if (const std::uint32_t pid = own_client_process(client); pid != 0) {
    kill_process_by_id(pid);
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }
  if (!start_client(client, "--update " + std::to_string(::getpid()))) {
    log(level_t::error, "[update] cannot start " + client);
  }
}

}  // namespace

int run_watching(int argc, char** argv) {
  install_crash_handler();
  // Started as root (a root start of the client) while the desktop belongs
  // to someone else: the window is that user's, as the client will be.
  if (::getuid() == 0) {
    if (const auto session = find_desktop_session(); session && session->uid != 0) {
      return run_as_desktop_user(executable_path(), "") ? 0 : 1;
    }
  }
  logger::logger_t logger(false);
  task::timing_task_t timing(logger.log_func());
  timing.start();
  std::optional<logger::sink::per_day_file_t> daily;
  if (const std::string state = user_state_dir(); !state.empty()) {
    daily.emplace(logger, timing, state);
    daily->start("updator");
    daily->flush_each_line();
  }
  const logger::log_func_t log = logger.log_func();
  const auto finish = [&](int status) {
    if (daily) daily->flush();
    timing.stop();
    std::_Exit(status);
  };

  const update_config_t config = update_config_t::of_installation(module_dir());
  const std::string client = config.client_program_path();
  const char* env_socket = std::getenv(socket_env);
  const std::string socket_path = env_socket && *env_socket ? env_socket : update_service::default_socket_path;

  // A client that can start as it is waits for the service's run no longer
  // than [update] start_wait; the run itself goes on without the window.
  std::chrono::seconds start_wait = config.start_wait();
  if (const char* mine = std::getenv(start_wait_env); mine && parse_start_wait(mine)) start_wait = *parse_start_wait(mine);
  std::optional<start_bound_t> bound;
  if (client_whole(client) && start_wait.count() > 0) bound.emplace(start_wait);
  const std::chrono::milliseconds connect_limit = bound ? std::chrono::milliseconds(bound->bound()) : quiet_limit;

  update_service::service_watch_t watch;
  if (!watch.connect(socket_path, connect_limit)) {
    log(level_t::warning, "[update] update service unreachable[" + watch.error() + "], starting the client as it is");
    restart_client(client, log);
    finish(0);
  }
  log(level_t::info, "[update] watching the update service's run[" + socket_path + "]");
  const auto job = [&](const progress_func_t& progress, const CupdateDlg::close_func_t& close) {
    const auto last = watch.follow(progress, quiet_limit, bound ? &*bound : nullptr);
    if (!last) log(level_t::error, "[update] " + watch.error());
    restart_client(client, log);
    const update_service::report_t r = last.value_or(update_service::report_t{update_stauts_t::failed, 0, 0});
    log(level_t::info, std::string("[update] service run ") +
                           (r.status == update_stauts_t::finished ? "finished" : "failed"));
    // A failure is for the log unless the client cannot start as it is.
    if (r.status != update_stauts_t::finished && client_whole(client)) {
      log(level_t::warning, "[update] the update failed; the client started as it is");
      if (close) close();
      return;
    }
    if (progress) progress(r.status, r.current, r.total);
  };

  use_x11_backend(log);
  if (!gtk_init_check(&argc, &argv)) {
    log(level_t::warning, "no display: following the update without a window");
    job(nullptr, nullptr);
    finish(0);
  }
  CupdateDlg dlg(config.website(), [&job](progress_func_t progress, CupdateDlg::close_func_t close) {
    job(progress, close);
  }, log);
  dlg.DoModal();
  finish(0);
  return 0;
}

}  // namespace morvel
