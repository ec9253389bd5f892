#include "updater/manifest.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace morvel {

namespace {

// Each '/'-separated step of a relative path below its folder: no "..", no
// empty name or "." at the end (a folder is not a file).
bool stays_below(const std::string& tail) {
  if (tail.empty() || tail.front() == '/' || tail.back() == '/') return false;
  // The system would see the path only up to a NUL byte.
  if (tail.find('\0') != std::string::npos) return false;
  if (tail == "." || (tail.size() >= 2 && tail.compare(tail.size() - 2, 2, "/.") == 0)) return false;
  std::size_t start = 0;
  while (start <= tail.size()) {
    const std::size_t slash = tail.find('/', start);
    const std::size_t end = slash == std::string::npos ? tail.size() : slash;
    if (tail.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

}  // namespace

std::string resolve_name(const std::string& name, const folder_func_t& folder) {
  std::size_t index = 0;
  std::size_t pos = std::string::npos;
  for (std::size_t i = 0; i < folder_macros.size(); ++i) {
    pos = name.find(folder_macros[i]);
    if (pos != std::string::npos) {
      index = i;
      break;
    }
  }
  std::string tail;
  if (pos == std::string::npos) {
    tail = name;
  } else {
    // Text before the macro would make the path relative to nothing we know.
    if (pos != 0) throw bad_name_error_t(name);
    // The character after the macro goes with it, whatever it is.
    const std::size_t cut = std::string(folder_macros[index]).size() + 1;
    tail = cut <= name.size() ? name.substr(cut) : std::string();
  }
  for (char& c : tail) {
    if (c == '\\') c = '/';
  }
  if (!stays_below(tail)) throw bad_name_error_t(name);
  return folder(index) + tail;
}

std::uint32_t parse_hex32(const std::string& text) {
  std::size_t b = 0, e = text.size();
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (b < e && space(text[b])) ++b;
  while (e > b && space(text[e - 1])) --e;
  if (b == e) return 0;
  if (e - b > 2 && text[b] == '0' && (text[b + 1] == 'x' || text[b + 1] == 'X')) b += 2;
  std::uint64_t value = 0;
  bool too_large = false;
  for (std::size_t i = b; i < e; ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else throw std::invalid_argument("invalid stoul argument");
    value = (value << 4) | static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFull) {
      too_large = true;
      value = 0;  // keep checking the remaining characters are digits
    }
  }
  if (too_large) throw std::out_of_range("stoul argument out of range");
  return static_cast<std::uint32_t>(value);
}

std::uint32_t file_crc32(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // Large blocks keep the system calls few; the file is never held whole.
  constexpr std::size_t block = 1 << 20;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[block]);
  std::uint32_t crc = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), block);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return 0;
    }
    if (n == 0) break;
    crc = libdeflate_crc32(crc, buffer.get(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return crc;
}

}  // namespace morvel
