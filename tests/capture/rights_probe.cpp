// A library that probes the rights of any program it is loaded into: as a
// GTK module (GTK_MODULES) or preloaded, it tries to open the sockets that
// need CAP_NET_RAW and appends one line to the file ORBIN_PROBE_REPORT
// names: "<program> packet=<ok|error> raw=<ok|error>".
#include <fcntl.h>
#include <linux/if_ether.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string attempt(int domain, int type, int protocol) {
  const int fd = ::socket(domain, type | SOCK_CLOEXEC, protocol);
  if (fd >= 0) {
    ::close(fd);
    return "ok";
  }
  return ::strerrorname_np(errno);
}

std::string program() {
  char name[64] = {};
  const int fd = ::open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
  const ssize_t n = fd >= 0 ? ::read(fd, name, sizeof name - 1) : 0;
  if (fd >= 0) ::close(fd);
  std::string text(name, n > 0 ? static_cast<std::size_t>(n) : 0);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

__attribute__((constructor)) void probe() {
  const char* report = std::getenv("ORBIN_PROBE_REPORT");
  if (report == nullptr) return;
  const std::string line = program() + " packet=" + attempt(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL)) +
                           " raw=" + attempt(AF_INET, SOCK_RAW, IPPROTO_ICMP) + "\n";
  const int fd = ::open(report, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace

// GTK looks for this entry point in every module it loads.
extern "C" __attribute__((visibility("default"))) void gtk_module_init(int*, char***) {}
