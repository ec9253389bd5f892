/*
 * Turns the client's arguments into config writes and an update flag, and logs the whole line and
 * each write's outcome through the caller's writer and log.
 */
#include "client/app/command_line.h"

namespace morvel::app {

// Joins with single spaces and adds no quoting, so an argument that contains a space cannot be
// told apart in the log.
std::string command_line_text(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args) {
    if (!text.empty()) text += ' ';
    text += a;
  }
  return text;
}

bool read_command_line(const std::vector<std::string>& args, const ini_writer_t& write_ini,
                       const logger::log_func_t& log) {
  using logger::level_t;
  // The program and at least two arguments are needed; with fewer, nothing is logged or written.
  if (args.size() < 3) return false;
  log(level_t::info, logger::format("cmd=%s", command_line_text(args)));

  bool update = false;
  const std::size_t n = args.size();
  for (std::size_t i = 1; i < n; ++i) {
    const std::string& a = args[i];
    // An option whose value would lie past the end is skipped silently.
    const bool has_value = i + 1 < n;
    if (a == "--activity_id" && has_value) {
      const std::string& value = args[i + 1];
      if (write_ini("biz", "activity_id", value)) {
        log(level_t::info, logger::format("set pact_id ok:activity_id=%s", value));
      } else {
        log(level_t::error, logger::format("set pact_id fail:activity_id=%s", value));
      }
      // Steps over the value so it is not examined as an option.
      ++i;
    } else if (a == "--fhpos" && has_value) {
      // The value stays in turn: it is examined as the next argument too.
      const std::string gid = "B" + args[i + 1];
      if (write_ini("config", "gid", gid)) {
        log(level_t::info, logger::format("set gid ok:gid=%s", gid));
      } else {
        log(level_t::warning, logger::format("set gid fail:gid=%s", gid));
      }
    } else if (a == "--update") {
      update = true;
    }
  }
  return update;
}

}  // namespace morvel::app
