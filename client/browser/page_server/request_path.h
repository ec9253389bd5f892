// From a request-target to the path of a file below the served folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvel::page {

// Returns the relative path ("html/index.html") named by an origin-form or
// absolute-form request-target: query and fragment dropped, percent-escapes
// decoded, empty and "." segments removed. Returns nothing (answer 400) for a
// target that is not a path, a malformed escape, or a decoded path holding
// "..", a backslash or a NUL byte. The result never starts with '/'; it is
// empty for the root.
std::optional<std::string> relative_path_from_target(std::string_view target);

// Whether a relative path (as returned above, or the real path of an opened
// file below the served folder) names the installation's private data: its
// settings, logs, crash dumps, update staging, the streaming client's logs
// and half-written files. Letter case is ignored, so a file system that
// ignores it does not open a way round.
bool is_private_path(std::string_view relative);

}  // namespace morvel::page
