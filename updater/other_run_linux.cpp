#include "updater/other_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include "common/sys/process.h"
#include "updater/auto_update.h"

namespace morvel {

using logger::level_t;

namespace {

// This user's client of the installation; another account's does not count.
bool own_client_runs(const std::string& client) {
  for (const auto& [pid, name] : list_processes()) {
    struct stat st {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid == ::getuid() &&
        process_runs_program(pid, client)) {
      return true;
    }
  }
  return false;
}

}  // namespace

after_other_run_t wait_for_other_run(install_lock_t& lock, const std::string& client, std::chrono::milliseconds limit,
                                     const logger::log_func_t& log) {
  log(level_t::warning, "[update] another updater runs in this folder, waiting for it");
  const bool held = lock.wait(limit);
  if (own_client_runs(client)) {
    log(level_t::info, "[update] the other updater left the client running, ending");
    return after_other_run_t::client_runs;
  }
  if (held) {
    log(level_t::info, "[update] the other updater ended without a client, updating");
    return after_other_run_t::run_now;
  }
  log(level_t::warning, "[update] the other updater still runs, starting the client as it is");
  const std::string args = "--update " + std::to_string(::getpid());
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (run_in_current_folder(client, args)) return after_other_run_t::started;
  }
  log(level_t::error, "[update] cannot start " + client);
  return after_other_run_t::started;
}

}  // namespace morvel
