// `orbin_cli --collect <file>`: one archive for an operator to fetch from a
// seat, holding the status report, the settings in force without secrets,
// the logs and the crash reports this user may read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/status/settings_in_force.h"
#include "client/status/status_report.h"

namespace morvel::status {

// The archive stays bounded: each file contributes at most its last
// per_file bytes, and files are taken newest first until total bytes are in;
// the rest is named in left_out.txt.
struct collect_limits_t {
  std::size_t per_file = std::size_t{32} << 20;
  std::uint64_t total = std::uint64_t{256} << 20;
};

// The settings in force as ini text per file, secrets left out.
std::string settings_text(const std::vector<setting_in_force_t>& settings, const std::string& file);

// Writes the archive (tar.gz, 0600) at target, which must not exist yet (a
// link there is refused, not followed). Empty on success, else why not; a
// failed archive is removed.
std::string write_collection(const std::string& target, const status_places_t& places,
                             const std::string& status_text, const collect_limits_t& limits = {});

}  // namespace morvel::status
