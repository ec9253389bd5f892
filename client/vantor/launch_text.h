// The pieces of a streaming-client launch that are plain text work: the
// version map, the launch options, the port in the command line and the
// program's path.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "common/log/logger.h"

namespace morvel::vantor {

// {"default": text, "ver": [{"cli": text, "ser": text}, ...]} as
// "default" -> default and each ser -> cli. Empty for empty text; text that is
// not such an object logs "parse ver cfg exception:%s,json=%s" and gives an
// empty map.
std::map<std::string, std::string> parse_version_map(const std::string& json, const logger::log_func_t& log);

// The version map of an installation: key "version" of section "config" in
// config/version.ini, read afresh at each call.
std::map<std::string, std::string> read_version_map(const std::string& base_dir, const logger::log_func_t& log);

// The text split at every '-'; each part that holds exactly two words
// (separated by spaces) gives first word -> second word.
std::map<std::string, std::string> parse_launch_options(const std::string& text);

// The client-side version folder: the entry for the "version" option, else
// (or when that entry is empty) the "default" entry.
std::string choose_version(const std::map<std::string, std::string>& versions, const std::string& params);

// text with each "%d" replaced by the port and each "%%" by '%'. Any other
// '%' sequence is copied as it stands: the text comes from a page and is
// never handed to a printf-style formatter.
std::string expand_port_format(const std::string& text, std::uint16_t port);

// The command line without everything from the first "--version" on.
std::string cut_at_version(const std::string& command_line);

// The folder of path (taken below base_dir when relative), joined with the
// version folder and the program's file name.
std::string program_path(const std::string& base_dir, const std::string& path, const std::string& version,
                         const std::string& program_name);

// The file-name part of a path ('/' or '\' separated).
std::string file_name_of(const std::string& path);

}  // namespace morvel::vantor
