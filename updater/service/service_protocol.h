// What the root update service and the programs that ask it for a check say
// to each other over its local stream socket, one line at a time.
//
// The asker sends "check\n": the only request there is. The service answers
// with the run's progress, "status <status> <current> <total>\n" per report
// (the numbers of update_stauts_t and the run's counters), and closes the
// connection after the final status (finished or failed). An asker that
// joins a run already going first hears the bar's range and the latest
// report again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/update_types.h"

namespace morvel::update_service {

// Where systemd listens for the service (orbin-update.socket).
inline constexpr const char* default_socket_path = "/run/orbin/update.sock";

inline constexpr std::string_view check_request = "check";

// Longest line either side sends; a longer one ends the connection.
inline constexpr std::size_t max_line = 128;

struct report_t {
  update_stauts_t status = update_stauts_t::checking;
  std::uint32_t current = 0;
  std::uint32_t total = 0;
};

// finished or failed: nothing comes after it.
bool is_final(update_stauts_t status);

// "status <n> <current> <total>\n"
std::string status_line(const report_t& report);

// The report of one line (without its '\n'); none for anything malformed or
// a status that does not exist.
std::optional<report_t> parse_status_line(std::string_view line);

// Splits a byte stream into lines. A line longer than max_line makes the
// stream bad; everything after that is ignored.
class line_reader_t {
 public:
  // The complete lines that the new bytes finish, without their '\n'.
  std::vector<std::string> feed(std::string_view bytes);
  bool bad() const { return bad_; }

 private:
  std::string partial_;
  bool bad_ = false;
};

}  // namespace morvel::update_service
