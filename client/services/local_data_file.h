// The key/value file of pages' stored data: a little-endian u32 count, then
// per entry a u32 key length, the key bytes, a u32 value length and the value
// bytes, in ascending key order. No header, padding or checksum.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace morvel {

using local_data_map_t = std::map<std::string, std::string>;

std::string encode_local_data(const local_data_map_t& map);

// Inserts every complete entry into out. False when the bytes end before the
// count's last entry; the entries before the cut are still inserted, a cut
// entry never is.
bool decode_local_data(const std::string& bytes, local_data_map_t& out);

// False when the file is missing, unreadable or cut short.
bool load_local_data(const std::filesystem::path& file, local_data_map_t& out);

// Replaces the file atomically, so a crash keeps the previous content whole.
bool save_local_data(const std::filesystem::path& file, const local_data_map_t& map);

}  // namespace morvel
