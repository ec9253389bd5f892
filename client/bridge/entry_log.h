// The one log line written when a page command starts.
#pragma once

#include <string>

#include "common/log/logger.h"

namespace morvel::cef {

struct entry_log_t {
  logger::level_t level;
  std::string message;
};

// "<name>(<param>)" at debug, so commands leave no trace unless verbose;
// pop_wnd is logged at info, is_process_exist in its own format.
entry_log_t entry_log_line(const std::string& name, const std::string& param);

}  // namespace morvel::cef
