#include "updater/update_app.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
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
#include "updater/client_whole.h"
#include "updater/install_lock.h"
#include "updater/last_run.h"
#include "updater/memory.h"
#include "updater/other_run.h"
#include "updater/update_config.h"
#include "updater/update_dlg.h"
#include "updater/watch_app.h"

namespace morvel {

using logger::level_t;

namespace {

update_environment_t environment(const update_config_t& config, std::shared_ptr<start_bound_t> bound) {
  update_environment_t env;
  env.public_keys = config.public_keys();
  env.servers = config.servers();
  env.netbar = config.netbar_mode();
  env.start_bound = std::move(bound);
  return env;
}

// A client that can start as it is need not wait for the network longer than
// [update] start_wait; one that cannot waits as long as its repair takes.
std::shared_ptr<start_bound_t> start_bound_for(const update_config_t& config, const logger::log_func_t& log) {
  const std::string client = config.client_program_path();
  if (!client_whole(client)) {
    log(level_t::warning, "[update] " + client + " cannot start as it is: the run waits for the server");
    return nullptr;
  }
  if (config.start_wait().count() == 0) return nullptr;
  return std::make_shared<start_bound_t>(config.start_wait());
}

// The client update job: runs on the window's work thread. A failed run
// shows its failure only when the client cannot start as it is; otherwise
// the log has it and the window closes without a word.
void client_update_job(const update_config_t& config, const logger::log_func_t& log,
                       const std::shared_ptr<start_bound_t>& bound, progress_func_t progress,
                       const CupdateDlg::close_func_t& close) {
  const std::string url = config.client_manifest_url();
  const std::string client = config.client_program_path();
  auto_update_t engine(log, {}, environment(config, bound));
  engine.set_progress(progress);
  const std::uint32_t pid = find_program_process(client);
  const bool ok = engine.run("", url, pid, client);
  // The run's record for --status, beside the accepted versions, written
  // before the window hears the end (and the process may end).
  const bool done = ok || engine.nothing_to_do();
  record_last_run(config.folder() + "config/", {std::time(nullptr), done, engine.nothing_to_do(),
                                                done ? engine.total() : engine.current(), engine.total()});
  if (ok || engine.nothing_to_do()) {
    if (progress) progress(update_stauts_t::finished, engine.total(), engine.total());
  } else if (client_whole(client)) {
    log(level_t::warning, "[update] the update failed; the client started as it is");
    if (close) close();
  } else if (progress) {
    progress(update_stauts_t::failed, engine.current(), engine.total());
  }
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
    const std::string client = update_config_t::of_installation(module_dir()).client_program_path();
    if (wait_for_other_run(*lock, client, other_run_limit, log) != after_other_run_t::run_now) finish(0);
    // Ours now: the other run's leftovers are cleared as at a first start.
    auto_update_t quiet(logger::null_log(), {});
    logger::prune_logs_and_dumps(daily.folder(), installed_crash_dump_folder(), log);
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

  // 3. The framework, then the self-update; its checks and the client's
  // share the start bound.
  use_x11_backend(log);
  const bool have_display = gtk_init_check(&argc, &argv);
  const std::shared_ptr<start_bound_t> bound = start_bound_for(config, log);
  {
    auto_update_t self(log, {program_names::updater}, environment(config, bound));
    self.run_self("", config.self_manifest_url());
  }

  // 4. The window, which runs the client update. When the start bound is
  // spent already the client's checks give up at once: no window for that.
  if (!have_display || (bound && bound->checks_over())) {
    if (!have_display) log(level_t::warning, "no display: updating without a window");
    client_update_job(config, log, bound, nullptr, nullptr);
    finish(0);
  }
  CupdateDlg dlg(config.website(), [config, log, bound](progress_func_t progress, CupdateDlg::close_func_t close) {
    client_update_job(config, log, bound, std::move(progress), close);
  }, log);
  dlg.DoModal();
  finish(0);
  return 0;
}

}  // namespace morvel
