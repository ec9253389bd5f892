// The root service's log: every line to standard error (the journal under
// systemd, each line with its priority) and to
// <folder>/update_service-YYYYMMDD.log.
#pragma once

#include <string>
#include <string_view>

#include "common/log/logger.h"

namespace morvel::update_service {

// A sink for logger_t. The day's file is opened for each line (the service
// writes a few dozen lines a run), append-only, never through a link, 0600.
// An empty folder writes standard error only.
logger::sink_func_t service_log_sink(std::string folder);

// The syslog priority prefix ("<3>" for an error) the journal reads from the
// level of a logger line ("[...] [error] ..."); "" for a line without one.
std::string journal_prefix(std::string_view line);

// Whether standard error is the journal's stream (systemd names it in
// $JOURNAL_STREAM); elsewhere lines go out without the prefix.
bool stderr_is_journal();

}  // namespace morvel::update_service
