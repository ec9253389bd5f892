// The streaming client's recent log lines, as pages get them: the newest
// line and the lines written up to 10 seconds before it, at most 11.
#pragma once

#include <json/json.h>

#include <string>

#include "common/log/logger.h"

namespace morvel::vantor {

// Entries {"time","level","info"} from log text whose lines end in CR (LF
// ignored) and start "[%Y-%m-%d %H:%M:%S.fff][level]", in ascending time-text
// order, one per time text. Times are local time.
Json::Value recent_log_entries(const std::string& text);

// The entries of <base_dir>Vantor/logs/vantor.log, read from its end only as
// far as they need (logged); an empty array when it cannot be read.
Json::Value recent_log(const std::string& base_dir, const logger::log_func_t& log);

}  // namespace morvel::vantor
