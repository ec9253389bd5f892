// One run of the root service over a system installation: the updater's own
// manifest, then the client's, both signed, every file below the
// installation folder. The client is not started: the session's updater
// window, which asked, does that as the session user.
#pragma once

#include <string>

#include "common/log/logger.h"
#include "updater/update_types.h"

namespace morvel::update_service {

struct service_places_t {
  std::string install_dir;   // ending in '/'
  std::string settings_dir;  // the operator's settings, ending in '/'
  std::string state_dir;     // accepted versions, ending in '/'
};

// Reports finished or failed last, whatever happens.
void run_update(const service_places_t& places, const logger::log_func_t& log, const progress_func_t& progress);

}  // namespace morvel::update_service
