// Folders the root service keeps its state and log in.
#pragma once

#include <string>

namespace morvel::update_service {

// Makes folder (one level below an existing parent) if missing, mode 0700.
// Empty when it is a real folder of ours that no one else may write; else
// the reason it must not be used (a link, another owner, group or other
// write).
std::string ensure_own_folder(const std::string& folder);

}  // namespace morvel::update_service
