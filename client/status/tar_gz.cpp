#include "client/status/tar_gz.h"

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>

namespace morvel::status {

namespace {

constexpr std::size_t block = 512;

// width - 1 octal digits and a terminating zero, as ustar readers expect;
// callers keep value within them (sizes are bounded, times before 2242).
void octal(char* field, std::size_t width, unsigned long long value) {
  field[width - 1] = '\0';
  for (std::size_t i = width - 1; i-- > 0; value >>= 3) field[i] = static_cast<char>('0' + (value & 7));
}

}  // namespace

tar_gz_writer_t::tar_gz_writer_t(int fd) {
  gz_ = ::gzdopen(fd, "wb6");
  if (!gz_) {
    ::close(fd);
    failed_ = true;
  }
}

tar_gz_writer_t::~tar_gz_writer_t() { close(); }

bool tar_gz_writer_t::valid_name(std::string_view name) {
  if (name.empty() || name.size() > 99 || name.front() == '/') return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return name.find('\0') == std::string_view::npos;
}

bool tar_gz_writer_t::write(const void* data, std::size_t size) {
  while (!failed_ && size > 0) {
    const unsigned piece = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    if (::gzwrite(static_cast<gzFile>(gz_), data, piece) != static_cast<int>(piece)) failed_ = true;
    data = static_cast<const char*>(data) + piece;
    size -= piece;
  }
  return !failed_;
}

bool tar_gz_writer_t::add(const std::string& name, std::string_view data, std::time_t mtime) {
  if (failed_ || !valid_name(name)) return false;
  char head[block] = {};
  std::memcpy(head, name.data(), name.size());
  octal(head + 100, 8, 0600);
  octal(head + 108, 8, 0);
  octal(head + 116, 8, 0);
  octal(head + 124, 12, data.size());
  octal(head + 136, 12, mtime < 0 ? 0 : static_cast<unsigned long long>(mtime));
  head[156] = '0';
  std::memcpy(head + 257, "ustar", 6);
  std::memcpy(head + 263, "00", 2);
  // The checksum counts its own field as spaces.
  std::memset(head + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : head) sum += c;
  std::snprintf(head + 148, 8, "%06o", sum);
  head[155] = ' ';
  static const char zeros[block] = {};
  return write(head, block) && write(data.data(), data.size()) &&
         write(zeros, (block - data.size() % block) % block);
}

bool tar_gz_writer_t::close() {
  if (!gz_) return !failed_;
  static const char zeros[2 * block] = {};
  write(zeros, sizeof zeros);
  if (::gzclose(static_cast<gzFile>(gz_)) != Z_OK) failed_ = true;
  gz_ = nullptr;
  return !failed_;
}

}  // namespace morvel::status
