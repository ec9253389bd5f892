#include "updater/update_app.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "common/config/install_kind.h"
#include "common/config/build_info.h"
#include "common/config/paths.h"
#include "common/config/program_names.h"
#include "common/config/version.h"
#include "common/crash/crash_handler.h"
#include "common/log/logger.h"
#include "common/log/per_day_file.h"
#include "common/log/retention.h"
#include "common/sys/display_backend.h"
#include "common/task/timing_task.h"
#include "updater/auto_update.h"
#include "updater/install_lock.h"
#include "updater/last_run.h"
#include "updater/memory.h"
#include "updater/update_config.h"
#include "updater/update_dlg.h"
#include "updater/watch_app.h"

namespace morvel {

using logger::level_t;

namespace {

update_environment_t environment(const update_config_t& config) {
  update_environment_t env;
  env.public_keys = config.public_keys();
  env.servers = config.servers();
  env.netbar = config.netbar_mode();
  return env;
}

// The client update job: runs on the window's work thread.
void client_update_job(const update_config_t& config, const logger::log_func_t& log, progress_func_t progress) {
  const std::string url = config.client_manifest_url();
  const std::string client = config.client_program_path();
  auto_update_t engine(log, {}, environment(config));
  // The run's record for --status, beside the accepted versions, written
  // before the window hears the end (and the process may end).
  engine.set_progress([&engine, folder = config.folder() + "config/", progress = std::move(progress)](
                          update_stauts_t status, std::uint32_t current, std::uint32_t total) {
    if (status == update_stauts_t::finished || status == update_stauts_t::failed) {
      record_last_run(folder, {std::time(nullptr), status == update_stauts_t::finished, engine.nothing_to_do(),
                               current, total});
    }
    if (progress) progress(status, current, total);
  });
  const std::uint32_t pid = find_program_process(client);
  engine.finish_run("", url, pid, client);
}

}  // namespace

int CupdateApp::run(int argc, char** argv) {
  // Root's service updates a system installation; this program only watches.
  if (install_kind() == install_kind_t::system) return run_watching(argc, argv);
  // 1. The context: crash reports, old backups gone (quietly), the daily log.
  install_crash_handler();
  reuse_download_buffers();
  // One updater per installation. The executor run takes no lock: it ends
  // the updater that holds it and starts the next one, which takes it.
  const bool executor_line = argc == 3 && std::strcmp(argv[1], "auto_update") == 0;
  std::optional<install_lock_t> lock;
  if (!executor_line) lock.emplace(module_dir());
  const bool another = lock && lock->state() == install_lock_t::state_t::taken_by_another;
  // The backups and copies of the running updater are its own.
  if (!another) {
    auto_update_t quiet(logger::null_log(), {});
  }
  logger::logger_t logger(logger::verbose_from_config());
  task::timing_task_t timing(logger.log_func());
  timing.start();
  logger::sink::per_day_file_t daily(logger, timing);
  daily.start("updator");
  // A running updater is ended by its successor during a hand-over, at any
  // moment: what it did must already be on disk.
  daily.flush_each_line();
  const logger::log_func_t log = logger.log_func();
  log(level_t::info, version_line(program_names::updater, app_version()));
  if (!another) logger::prune_logs_and_dumps(daily.folder(), installed_crash_dump_folder(), log);
  const auto finish = [&](int status) {
    daily.flush();
    timing.stop();
    // A job still running (the window closed early) ends with the process.
    std::_Exit(status);
  };

  if (another) {
    log(level_t::warning, "[update] another updater runs in this folder, ending");
    finish(0);
  }
  if (lock && lock->state() == install_lock_t::state_t::unavailable) {
    log(level_t::warning, "[update] no lock on " + std::string(install_lock_file) + ": " + lock->error());
  }

  const update_config_t config = update_config_t::of_installation(module_dir());
  if (config.public_keys().empty()) {
    log(level_t::warning, "[update] updates are unsigned: no [update] public_key in config/update.ini");
  }

  // 2. Executor run.
  {
    auto_update_t executor(logger::null_log(), {});
    executor.set_log(log);
    if (executor.run_executor(argc, const_cast<const char* const*>(argv))) finish(0);
  }

  // 3. The framework, then the self-update.
  use_x11_backend(log);
  const bool have_display = gtk_init_check(&argc, &argv);
  {
    auto_update_t self(log, {program_names::updater}, environment(config));
    self.run_self("", config.self_manifest_url());
  }

  // 4. The window, which runs the client update.
  if (!have_display) {
    log(level_t::warning, "no display: updating without a window");
    client_update_job(config, log, nullptr);
    finish(0);
  }
  CupdateDlg dlg(config.website(), [config, log](progress_func_t progress) {
    client_update_job(config, log, std::move(progress));
  }, log);
  dlg.DoModal();
  finish(0);
  return 0;
}

}  // namespace morvel
