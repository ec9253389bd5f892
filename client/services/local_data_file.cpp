/*
 * Reads and writes the stored-data file. put_u32 and put_text append little-endian fields, and
 * reader_t consumes them from the front of a byte string. Decoding returns false at the first
 * field that would run past the end, keeping the entries already inserted. save_local_data rejects
 * any count or length beyond the u32 range before encoding, then writes the bytes through
 * write_file_atomic with owner-only access.
 */
#include "client/services/local_data_file.h"

#include <cstdint>
#include <limits>

#include "common/config/atomic_file.h"
#include "common/config/whole_file.h"

namespace morvel {

namespace {

void put_u32(std::string& out, std::uint32_t value) {
  // Lowest byte first: 0x01020304 is written as 04 03 02 01.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

bool put_text(std::string& out, const std::string& text) {
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
  return true;
}

class reader_t {
 public:
  explicit reader_t(const std::string& bytes) : bytes_(bytes) {}

  bool u32(std::uint32_t& value) {
    // pos_ never exceeds the size, so this subtraction cannot wrap, unlike adding 4 to pos_.
    if (bytes_.size() - pos_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_[pos_ + i])) << (8 * i);
    }
    pos_ += 4;
    return true;
  }

  // A length beyond the end fails before anything is allocated.
  bool text(std::string& value) {
    std::uint32_t length = 0;
    // A stated length of 0x7fffffff with one byte left fails here, before assign reserves any
    // memory.
    if (!u32(length) || bytes_.size() - pos_ < length) return false;
    value.assign(bytes_, pos_, length);
    pos_ += length;
    return true;
  }

 private:
  // Holds a reference, so the byte string must outlive the reader.
  const std::string& bytes_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string encode_local_data(const local_data_map_t& map) {
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(map.size()));
  for (const auto& [key, value] : map) {
    put_text(out, key);
    put_text(out, value);
  }
  return out;
}

bool decode_local_data(const std::string& bytes, local_data_map_t& out) {
  reader_t reader(bytes);
  std::uint32_t count = 0;
  if (!reader.u32(count)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string key;
    std::string value;
    if (!reader.text(key) || !reader.text(value)) return false;
    // A repeated key in the bytes keeps its last value.
    out.insert_or_assign(std::move(key), std::move(value));
  }
  return true;
}

bool load_local_data(const std::filesystem::path& file, local_data_map_t& out) {
  std::string bytes;
  // Read at start-up on the main thread: a FIFO in its place must not hang it.
  if (!read_regular_file(file, bytes, std::numeric_limits<std::size_t>::max())) return false;
  return decode_local_data(bytes, out);
}

bool save_local_data(const std::filesystem::path& file, const local_data_map_t& map) {
  if (map.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  for (const auto& [key, value] : map) {
    if (key.size() > std::numeric_limits<std::uint32_t>::max() ||
        value.size() > std::numeric_limits<std::uint32_t>::max()) {
      return false;
    }
  }
  return write_file_atomic(file, encode_local_data(map), file_access_t::owner_only);
}

}  // namespace morvel
