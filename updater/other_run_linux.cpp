/*
 * Decides what a second updater does after waiting on the first one's install lock.
 */
#include "updater/other_run.h"

#include <unistd.h>

#include "updater/client_process.h"

namespace morvel {

using logger::level_t;

after_other_run_t wait_for_other_run(install_lock_t& lock, const std::string& client, std::chrono::milliseconds limit,
                                     const logger::log_func_t& log) {
  log(level_t::warning, "[update] another updater runs in this folder, waiting for it");
  const bool held = lock.wait(limit);
  // The client check comes first: a running client ends this run whether or not the lock was
  // obtained.
  if (own_client_process(client) != 0) {
    log(level_t::info, "[update] the other updater left the client running, ending");
    return after_other_run_t::client_runs;
  }
  // held means the wait ended with the lock in this process's hands.
  if (held) {
    log(level_t::info, "[update] the other updater ended without a client, updating");
    return after_other_run_t::run_now;
  }
  log(level_t::warning, "[update] the other updater still runs, starting the client as it is");
  const std::string args = "--update " + std::to_string(::getpid());
  if (!start_client(client, args)) log(level_t::error, "[update] cannot start " + client);
  return after_other_run_t::started;
}

}  // namespace morvel
