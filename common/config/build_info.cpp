/*
 * Builds the version and User-Agent strings; ORBIN_BUILD_COMMIT falls back to "unknown" when it is
 * undefined or defined empty.
 */
#include "common/config/build_info.h"

#ifndef ORBIN_BUILD_COMMIT
#define ORBIN_BUILD_COMMIT "unknown"
#endif

namespace morvel {

std::string build_commit() {
  const std::string commit = ORBIN_BUILD_COMMIT;
  return commit.empty() ? "unknown" : commit;
}

std::string version_line(const std::string& program, const std::string& version) {
  return program + " " + version + " (commit " + build_commit() + ")";
}

std::string user_agent(const std::string& version) { return "orbin/" + version; }

}  // namespace morvel
