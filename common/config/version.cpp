#include "common/config/version.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

namespace morvel {

namespace {

constexpr std::uint32_t sht_note = 7;
constexpr std::uint32_t pt_note = 4;
// Notes are small; a larger "note" area is not ours to read whole.
constexpr std::uint64_t max_note_area = 1 << 20;

// Reads bytes at file offsets and decodes integers in the byte order set from the ELF header.
// set_big_endian must be called before get is used on header fields.
class elf_reader_t {
 public:
  explicit elf_reader_t(const std::string& path) : in_(path, std::ios::binary) {}

  bool read(std::uint64_t offset, void* out, std::size_t size) {
    if (!in_) return false;
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
    // Clears the failure state so a later read at another offset can still succeed after one
    // out-of-range read.
    if (!in_) {
      in_.clear();
      return false;
    }
    return true;
  }

  void set_big_endian(bool big) { big_ = big; }

  // Decodes an unsigned integer of size bytes. With little-endian order, bytes {0x34, 0x12} give
  // 0x1234. With big-endian order they give 0x3412.
  std::uint64_t get(const unsigned char* p, std::size_t size) const {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < size; ++i) {
      const std::size_t idx = big_ ? i : size - 1 - i;
      v = (v << 8) | p[idx];
    }
    return v;
  }

 private:
  std::ifstream in_;
  bool big_ = false;
};

struct area_t {
  std::uint64_t offset, size, align;
};

// Walks the notes of one area; the description of our version note, if any.
std::optional<std::string> find_in_area(elf_reader_t& elf, const area_t& area) {
  // An empty area has nothing to walk. Anything over max_note_area is skipped rather than loaded
  // into memory.
  if (area.size == 0 || area.size > max_note_area) return std::nullopt;
  std::vector<unsigned char> buf(area.size);
  if (!elf.read(area.offset, buf.data(), buf.size())) return std::nullopt;
  // Name and description are padded to 8 only when the area says so. Any other alignment value,
  // including 0 or 1, is treated as 4.
  const std::uint64_t align = area.align == 8 ? 8 : 4;
  const auto up = [align](std::uint64_t v) { return (v + align - 1) / align * align; };
  std::uint64_t pos = 0;
  // Each note starts with a 12-byte header of three 4-byte fields: name size, description size and
  // type.
  while (pos + 12 <= buf.size()) {
    const std::uint64_t namesz = elf.get(&buf[pos], 4);
    const std::uint64_t descsz = elf.get(&buf[pos + 4], 4);
    const std::uint64_t type = elf.get(&buf[pos + 8], 4);
    const std::uint64_t name_at = pos + 12;
    // The name is padded to the alignment: with align 4, a 6-byte name "orbin\0" takes 8 bytes, so
    // the description starts at pos + 20.
    const std::uint64_t desc_at = name_at + up(namesz);
    // Stops at the first note whose name or description would run past the area. Writing the
    // second test as a subtraction keeps a huge descsz from overflowing.
    if (desc_at > buf.size() || descsz > buf.size() - desc_at) break;
    // namesz counts the terminating zero, so a 6-byte name yields the 5-character "orbin".
    const std::string owner(reinterpret_cast<const char*>(&buf[name_at]),
                            namesz > 0 ? namesz - 1 : 0);
    if (type == version_note_type && owner == version_note_owner) {
      std::string desc(reinterpret_cast<const char*>(&buf[desc_at]), descsz);
      // Cuts the description at its first zero byte, so the terminator and any padding are
      // dropped.
      desc.resize(std::strlen(desc.c_str()));
      return desc;
    }
    pos = desc_at + up(descsz);
  }
  return std::nullopt;
}

// Reads the first 64 bytes, which cover the whole header of either ELF class. It rejects anything
// without the ELF magic or with an unknown class or byte order.
std::optional<std::string> read_version_note(const std::string& path) {
  elf_reader_t elf(path);
  unsigned char ident[64] = {};
  if (!elf.read(0, ident, sizeof ident)) return std::nullopt;
  if (std::memcmp(ident, "\x7f" "ELF", 4) != 0) return std::nullopt;
  const bool is64 = ident[4] == 2;
  if (ident[4] != 1 && ident[4] != 2) return std::nullopt;
  if (ident[5] != 1 && ident[5] != 2) return std::nullopt;
  elf.set_big_endian(ident[5] == 2);

  const std::size_t word = is64 ? 8 : 4;
  const std::uint64_t phoff = elf.get(ident + (is64 ? 0x20 : 0x1C), word);
  const std::uint64_t shoff = elf.get(ident + (is64 ? 0x28 : 0x20), word);
  const std::uint64_t phentsize = elf.get(ident + (is64 ? 0x36 : 0x2A), 2);
  const std::uint64_t phnum = elf.get(ident + (is64 ? 0x38 : 0x2C), 2);
  const std::uint64_t shentsize = elf.get(ident + (is64 ? 0x3A : 0x2E), 2);
  const std::uint64_t shnum = elf.get(ident + (is64 ? 0x3C : 0x30), 2);

  std::vector<area_t> areas;
  unsigned char h[64];
  // Section headers are used only when the entry size is at least the standard one and fits in h.
  // Otherwise the read into h could overflow.
  if (shoff != 0 && shentsize >= (is64 ? 0x40u : 0x28u) && shentsize <= sizeof h) {
    for (std::uint64_t i = 0; i < shnum; ++i) {
      // A short read ends the scan. Areas found up to that point are still searched.
      if (!elf.read(shoff + i * shentsize, h, shentsize)) break;
      if (elf.get(h + 4, 4) != sht_note) continue;
      areas.push_back({elf.get(h + (is64 ? 0x18 : 0x10), word), elf.get(h + (is64 ? 0x20 : 0x14), word),
                       elf.get(h + (is64 ? 0x30 : 0x20), word)});
    }
  }
  // A file without section headers still has its note segments.
  if (areas.empty() && phoff != 0 && phentsize >= (is64 ? 0x38u : 0x20u) && phentsize <= sizeof h) {
    for (std::uint64_t i = 0; i < phnum; ++i) {
      if (!elf.read(phoff + i * phentsize, h, phentsize)) break;
      if (elf.get(h, 4) != pt_note) continue;
      areas.push_back({elf.get(h + (is64 ? 0x08 : 0x04), word), elf.get(h + (is64 ? 0x20 : 0x10), word),
                       elf.get(h + (is64 ? 0x30 : 0x1C), word)});
    }
  }
  for (const area_t& area : areas) {
    if (auto found = find_in_area(elf, area)) return found;
  }
  return std::nullopt;
}

}  // namespace

// Any exception from the parse, such as a failed allocation, leaves the fallback in place.
std::string file_version(const std::string& path) {
  std::string version = "0.0.0.0";
  try {
    if (auto note = read_version_note(path)) version = *note;
  } catch (...) {
  }
  std::replace(version.begin(), version.end(), ',', '.');
  version.erase(std::remove(version.begin(), version.end(), ' '), version.end());
  return version;
}

// Reads the running executable through the /proc link to it.
std::string app_version() { return file_version("/proc/self/exe"); }

}  // namespace morvel
