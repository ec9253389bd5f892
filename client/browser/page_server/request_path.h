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

}  // namespace morvel::page
