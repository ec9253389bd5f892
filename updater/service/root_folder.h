// Folders the root service keeps its state and log in.
#pragma once

#include <sys/types.h>

#include <string>

namespace morvel::update_service {

// Makes folder (one level below an existing parent) if missing, with mode
// (0700, or 0711 for a folder whose files others may read by name). Empty
// when it is a real folder of ours that no one else may write; else the
// reason it must not be used (a link, another owner, group or other write).
std::string ensure_own_folder(const std::string& folder, mode_t mode = 0700);

}  // namespace morvel::update_service
