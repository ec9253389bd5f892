// The capture helper's one right. A file replaced by an update loses its file
// capabilities, so the root service gives cap_net_raw back to the helper after
// each run, and to nothing else.
#pragma once

#include <string>

namespace morvel::update_service {

// Name of the helper in the installation folder.
inline constexpr const char* capture_helper_name = "orbin_capture";

// Sets cap_net_raw (permitted and effective) on `path` when it is a regular
// file owned by root that nobody else may write, opened without following a
// link. Empty on success (or when it already holds exactly that right), else
// why not.
std::string grant_capture_right(const std::string& path);

}  // namespace morvel::update_service
