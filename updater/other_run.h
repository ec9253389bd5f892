// A second start of a portable folder's updater while its first one runs (the
// client started twice, or again right after the hand-over). The first run
// ends by starting the client; the second waits for it rather than ending at
// once, so the person is never left without a client when the first run dies
// or was itself only the hand-over to a new updater program.
#pragma once

#include <chrono>
#include <string>

#include "common/log/logger.h"
#include "updater/install_lock.h"

namespace morvel {

// The first run's own bound: its downloads each allow a minute without data, with retries.
inline constexpr std::chrono::minutes other_run_limit{10};

enum class after_other_run_t {
  client_runs,  // the other run left this user's client running: nothing more to do
  run_now,      // the lock is ours and no client runs: do a run as a first start would
  started,      // the other run outlasted the limit: the client was started as it is
};

// Waits (up to limit) for the updater that holds lock, then settles what
// this one does. client is the client program's path.
after_other_run_t wait_for_other_run(install_lock_t& lock, const std::string& client, std::chrono::milliseconds limit,
                                     const logger::log_func_t& log);

}  // namespace morvel
