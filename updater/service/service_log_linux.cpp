#include "updater/service/service_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>

namespace morvel::update_service {

namespace {

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", &local);
  return buf;
}

}  // namespace

logger::sink_func_t service_log_sink(std::string folder) {
  return [folder = std::move(folder)](const std::string& line) {
    write_all(STDERR_FILENO, line);
    if (folder.empty()) return;
    const std::string path = folder + "update_service-" + today() + ".log";
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) return;
    write_all(fd, line);
    ::close(fd);
  };
}

}  // namespace morvel::update_service
