// The program's own ini files: sections in square brackets, key=value lines.
//
// Rules: section and key names compare case-insensitively (ASCII); names and
// values are trimmed of spaces and tabs, and one pair of matching quotes around
// a value is removed; lines starting with ';' or '#' are comments; the first
// matching section and the first matching key in it win. A value comes back
// whole, however long (origin lists and keys outgrow any fixed limit). A
// missing file, section or key gives the default; a key present with an
// empty value gives the empty text.
//
// Writing changes the one line of the key (or adds it at the end of its
// section, or adds the section at the end of the file) and keeps every other
// byte of the file. The new file replaces the old one atomically; a missing
// folder is created. Names or values that would break the line structure
// (line breaks; '=' or a leading '[' or ';' in a key; ']' in a section) are
// refused.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/config/atomic_file.h"

namespace morvel {

// The client's settings, relative to the installation folder.
inline constexpr const char* client_config_ini = "config/config.ini";

// The file is module_dir() joined with relative_part(rel_path).
std::string ini_read_value(const std::string& rel_path, const std::string& section,
                           const std::string& key, const std::string& def);
bool ini_write_value(const std::string& rel_path, const std::string& section,
                     const std::string& key, const std::string& value);

// The same on an explicit file.
std::string ini_read_file(const std::filesystem::path& file, const std::string& section,
                          const std::string& key, const std::string& def);
bool ini_write_file(const std::filesystem::path& file, const std::string& section,
                    const std::string& key, const std::string& value,
                    file_access_t access = file_access_t::shared);

// Whether two section or key names name the same entry (trimmed, ASCII case
// ignored), as the functions here compare them.
bool ini_same_name(std::string_view a, std::string_view b);

// The text-level operations behind the file functions, for callers that hold
// ini text in memory. ini_find_value gives no value when section or key is
// missing; the result is not cut. ini_set_value gives no text when a name or
// value is refused.
std::optional<std::string> ini_find_value(const std::string& text, const std::string& section,
                                          const std::string& key);
std::optional<std::string> ini_set_value(const std::string& text, const std::string& section,
                                         const std::string& key, const std::string& value);

// Every key the readers above would find in text, in file order: keys of the
// first section of each name only, the first of each key name, none before
// the first section.
struct ini_entry_t {
  std::string section;
  std::string key;
  std::string value;
};
std::vector<ini_entry_t> ini_entries(const std::string& text);

}  // namespace morvel
