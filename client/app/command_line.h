// The client's command line: --activity_id, --fhpos and --update.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/log/logger.h"

namespace morvel::app {

// Writes one value into config/config.ini; false when the write failed.
using ini_writer_t =
    std::function<bool(const std::string& section, const std::string& key, const std::string& value)>;

// Reads args (args[0] is the program). Nothing is examined unless at least two
// arguments follow the program. Returns true when --update was seen, i.e. the
// updater started this client.
bool read_command_line(const std::vector<std::string>& args, const ini_writer_t& write_ini,
                       const logger::log_func_t& log);

// The whole command line as one text, for the log.
std::string command_line_text(const std::vector<std::string>& args);

}  // namespace morvel::app
