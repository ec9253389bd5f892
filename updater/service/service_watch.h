// The asking side: a session's updater connects to the root update service,
// asks for a check and follows the run's progress.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "updater/service/service_protocol.h"
#include "updater/update_types.h"

namespace morvel::update_service {

class service_watch_t {
 public:
  service_watch_t() = default;
  ~service_watch_t();
  service_watch_t(const service_watch_t&) = delete;
  service_watch_t& operator=(const service_watch_t&) = delete;

  // Connects to the service's socket and asks for a check. Only a service
  // running as root counts. False with error() saying why.
  bool connect(const std::string& socket_path);

  // Hands every report before the final one to progress, then returns the
  // final one; none (error() says why) when the service went away or said
  // nothing for quiet_limit.
  std::optional<report_t> follow(const progress_func_t& progress, std::chrono::milliseconds quiet_limit);

  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

}  // namespace morvel::update_service
