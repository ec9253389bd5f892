// The asking side: a session's updater connects to the root update service,
// asks for a check and follows the run's progress.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "updater/service/service_protocol.h"
#include "updater/start_bound.h"
#include "updater/update_types.h"

namespace morvel::update_service {

class service_watch_t {
 public:
  service_watch_t() = default;
  ~service_watch_t();
  service_watch_t(const service_watch_t&) = delete;
  service_watch_t& operator=(const service_watch_t&) = delete;

  // Connects to the service's socket and asks for a check, waiting at most
  // limit (0: no bound) for a service that does not take the connection.
  // Only a service running as root counts. False with error() saying why.
  bool connect(const std::string& socket_path, std::chrono::milliseconds limit = {});

  // Hands every report before the final one to progress, then returns the
  // final one; none (error() says why) when the service went away or said
  // nothing for quiet_limit. With a start bound (a client that can start as
  // it is) the run's checks, until its first report of another status, have
  // that long in total, and later reports come within it.
  std::optional<report_t> follow(const progress_func_t& progress, std::chrono::milliseconds quiet_limit,
                                 start_bound_t* bound = nullptr);

  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

}  // namespace morvel::update_service
