// The manifest's pieces that need no network: numbers, names mapped to files,
// and the checksum that decides whether an installed file is current.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace morvel {

// Folder macros of manifest names, in the order they are tried.
inline constexpr std::array<const char*, 3> folder_macros = {"%root%", "%system%", "%program%"};

// Where %system% and %program% point on this platform.
inline constexpr const char* system_folder = "/usr/local/lib/";

// Folder of downloaded copies, below the updater's folder.
inline constexpr const char* temp_folder_name = "UpdateTemp";

// A name that would put its file outside the folder its macro names (a ".."
// step, an absolute path, text before the macro). Such a name makes the whole
// manifest unusable: nothing of it is downloaded or replaced.
class bad_name_error_t : public std::runtime_error {
 public:
  explicit bad_name_error_t(const std::string& name) : std::runtime_error(name) {}
};

// Folder text (ending in '/') for a macro index of folder_macros.
using folder_func_t = std::function<std::string(std::size_t)>;

// The first macro of folder_macros found in name, together with the one
// character after it, is replaced by its folder; '\' and '/' both separate
// folders. A name without a macro lies below the folder of index 0. Raises
// bad_name_error_t for a name leaving its folder or naming no file.
std::string resolve_name(const std::string& name, const folder_func_t& folder);

// A numeric attribute: hexadecimal digits with an optional "0x"; empty text
// is 0. Raises std::invalid_argument("invalid stoul argument") for anything
// else and std::out_of_range("stoul argument out of range") above 32 bits.
std::uint32_t parse_hex32(const std::string& text);

// CRC-32 (ISO-HDLC, as zlib's) of the file's content, read in large blocks;
// 0 when the file cannot be opened or read.
std::uint32_t file_crc32(const std::string& path);

}  // namespace morvel
