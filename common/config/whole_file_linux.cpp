#include "common/config/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace morvel {

bool read_whole_file(const std::filesystem::path& file, std::string& out) {
  out.clear();
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[16384];
  bool ok = true;
  for (;;) {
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
