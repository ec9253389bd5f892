// What a build says about itself: its version and the commit it was built from.
#pragma once

#include <string>

namespace morvel {

// The short commit id the build was configured from; "unknown" outside a git checkout.
std::string build_commit();

// "<program> <version> (commit <id>)": the answer to --version and the first
// line each start writes to its log.
std::string version_line(const std::string& program, const std::string& version);

// The User-Agent of our HTTP requests: "orbin/<version>".
std::string user_agent(const std::string& version);

}  // namespace morvel
