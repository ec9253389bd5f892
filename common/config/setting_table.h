// Every setting the programs look up, with who may set it. write_ini asks it
// which keys only the operator may set, and a test holds the programs'
// readers and docs/configuration.md to it, so a key read but not listed (or
// listed but never read) is caught. A new setting is one line in the .cpp.
#pragma once

#include <span>
#include <string_view>

namespace morvel {

enum class setter_t {
  operator_only,  // the operator's files only (in a system installation /etc/orbin)
  pages_too,      // also the user's own file, which pages write through write_ini
};

struct setting_info_t {
  std::string_view file;     // "config.ini", "update.ini" or "version.ini" below config/
  std::string_view section;  // lower case, as written in the docs
  std::string_view key;
  // The default the readers pass; one worked out at run time starts with '<'
  // and describes it (the readers are not checked against it).
  std::string_view def;
  setter_t setter;
};

std::span<const setting_info_t> setting_table();

// The entry for file, section and key (names compared as ini names are), or null.
const setting_info_t* find_setting(std::string_view file, std::string_view section, std::string_view key);

}  // namespace morvel
