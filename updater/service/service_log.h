// The root service's log: every line to standard error (the journal under
// systemd) and to <folder>/update_service-YYYYMMDD.log.
#pragma once

#include <string>

#include "common/log/logger.h"

namespace morvel::update_service {

// A sink for logger_t. The day's file is opened for each line (the service
// writes a few dozen lines a run), append-only, never through a link, 0600.
// An empty folder writes standard error only.
logger::sink_func_t service_log_sink(std::string folder);

}  // namespace morvel::update_service
