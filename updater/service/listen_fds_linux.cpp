/*
 * Collects the listening sockets handed to this process and clears the handover variables first,
 * so programs it starts later do not take them; a variable counts only when it parses as a whole
 * decimal and LISTEN_PID equals this process.
 */
#include "updater/service/listen_fds.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace morvel::update_service {

namespace {

bool number(const char* text, long& out) {
  if (text == nullptr) return false;
  const std::string_view s(text);
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

std::vector<int> inherited_sockets() {
  constexpr int first = 3;
  long pid = 0, count = 0;
  // Example: LISTEN_PID equal to this pid and LISTEN_FDS=2 give descriptors 3 and 4, while a count
  // outside 1..63 or text such as "2x" gives none.
  const bool ours = number(std::getenv("LISTEN_PID"), pid) && pid == ::getpid() &&
                    number(std::getenv("LISTEN_FDS"), count) && count > 0 && count < 64;
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  std::vector<int> fds;
  if (!ours) return fds;
  for (int fd = first; fd < first + count; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    // A number in range that is not an open descriptor is skipped.
    if (flags < 0) continue;
    ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    fds.push_back(fd);
  }
  return fds;
}

}  // namespace morvel::update_service
