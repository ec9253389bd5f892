// Clean-up at start-up: backups left by earlier updates and versions of the
// streaming client that the version map no longer names.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "common/log/logger.h"

namespace morvel::app {

// The streaming client's version map from its JSON text
// {"default": text, "ver": [{"cli": text, "ser": text}, ...]}: "default" -> default,
// and each ser -> cli. Empty when the text is empty or not of that shape; a
// parse failure is logged.
std::map<std::string, std::string> parse_version_map(const std::string& json,
                                                     const logger::log_func_t& log);

// Deletes each subfolder of vantor_dir whose name is none of the map's values;
// when the kept subfolders number the map's entries minus one, the plain files
// directly in vantor_dir go too. An empty map deletes nothing. Errors are ignored.
void prune_vantor_folder(const std::filesystem::path& vantor_dir,
                         const std::map<std::string, std::string>& versions);

}  // namespace morvel::app
