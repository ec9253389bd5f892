// The record of the last update run, read by `orbin_cli --status`: written
// whole at the end of each run beside the accepted versions, readable by
// every local user (it holds no secret), replaced atomically.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace morvel {

// File name of the record, in the same folder as the accepted versions.
inline constexpr const char* last_run_file = "update.last";

// Where the root service of a system installation keeps its state and its log.
inline constexpr const char* service_state_dir = "/var/lib/orbin/";
inline constexpr const char* service_log_dir = "/var/log/orbin/";

struct last_run_t {
  std::time_t when = 0;  // the end of the run
  bool ok = false;
  bool nothing_to_do = false;
  std::uint32_t current = 0;  // files done
  std::uint32_t total = 0;    // files wanted
};

// "when: ...\nresult: ...\nfiles: current/total\n".
std::string last_run_text(const last_run_t& run);
// nullopt for a text that is not such a record.
std::optional<last_run_t> parse_last_run(const std::string& text);
// One line for people: "2026-12-14T02:00:00Z finished, 3 of 3 files".
std::string describe_last_run(const last_run_t& run);

// Writes the record into folder (ending in '/'); false when it cannot.
bool record_last_run(const std::string& folder, const last_run_t& run);

}  // namespace morvel
