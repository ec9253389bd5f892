// The root update service's socket side: takes check requests from any local
// user, runs one update at a time on a worker thread and streams its progress
// to every asker; an asker arriving during a run watches that run. It ends
// once it has been idle for a while (systemd starts it again on the next
// connection or timer tick).
#pragma once

#include <chrono>
#include <functional>

#include "common/log/logger.h"
#include "updater/update_types.h"

namespace morvel::update_service {

class update_server_t {
 public:
  // One whole run, reporting through the progress function; its result is
  // not used (the reports carry it). Called on the worker thread.
  using run_func_t = std::function<void(const progress_func_t&)>;

  struct options_t {
    // Run once at start, with or without an asker (the timer's start).
    bool run_at_start = true;
    // No run and no asker for this long (since the last of either): serve() returns.
    std::chrono::milliseconds idle_limit{std::chrono::seconds(30)};
    // An asker that has not sent its request by then is dropped.
    std::chrono::milliseconds request_limit{std::chrono::seconds(10)};
  };

  // listen_fd: a listening stream socket, not owned.
  update_server_t(int listen_fd, run_func_t run, logger::log_func_t log, options_t options);
  update_server_t(const update_server_t&) = delete;
  update_server_t& operator=(const update_server_t&) = delete;
  ~update_server_t();

  // Serves until idle; 0, or 1 when the socket failed.
  int serve();

  struct impl;

 private:
  impl* impl_;
};

}  // namespace morvel::update_service
