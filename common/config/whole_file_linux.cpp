/*
 * Reads files whole with plain system calls instead of streams. read_whole_file takes whatever can
 * be opened. read_regular_file refuses non-regular or oversized files without blocking, and
 * settings_t relies on that for its FIFO and folder cases.
 */
#include "common/config/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace morvel {

namespace {

bool read_all(int fd, std::string& out) {
  char buffer[16384];
  bool ok = true;
  for (;;) {
    // A read interrupted by a signal is retried. Any other error ends the read as a failure, and
    // callers then clear out.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ok = false;
      break;
    }
  }
  return ok;
}

}  // namespace

bool read_whole_file(const std::filesystem::path& file, std::string& out) {
  out.clear();
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = read_all(fd, out);
  ::close(fd);
  if (!ok) out.clear();
  return ok;
}

bool read_regular_file(const std::filesystem::path& file, std::string& out, std::size_t max_bytes) {
  out.clear();
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  // fstat on the opened descriptor checks the same file that will be read. A folder, FIFO or
  // device, or a file over max_bytes, is refused before any read.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) <= max_bytes;
  // Size is checked again after reading, since the file may have grown after fstat.
  if (ok) ok = read_all(fd, out) && out.size() <= max_bytes;
  ::close(fd);
  if (!ok) out.clear();
  return ok;
}

std::string read_whole_file(const std::filesystem::path& file) {
  std::string out;
  read_whole_file(file, out);
  return out;
}

}  // namespace morvel
