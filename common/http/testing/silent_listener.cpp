/*
 * Listens on a kernel-chosen loopback port with a backlog of 0, then fills the queue with its own
 * non-blocking connects and never calls accept. The listening socket and the filler sockets stay
 * open until destruction, which closes them all.
 */
#include "common/http/testing/silent_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace http::testing {

silent_listener_t::silent_listener_t() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Binding with sin_port 0 lets the kernel pick a free port, which getsockname then writes back
  // into a.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // A backlog of 0 holds one connection that is never accepted.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener_, 0) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    throw std::runtime_error("silent listener: cannot listen");
  }
  port_ = ntohs(a.sin_port);
  // Fill the queue; later handshakes (these fillers' included) stay unanswered.
  for (int i = 0; i < 3; ++i) {
    // Non-blocking, so connect returns at once instead of hanging the constructor on a handshake
    // that never completes.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // A failed socket call is skipped, so fillers_ may end up with fewer than three entries.
    if (fd < 0) continue;
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers_.push_back(fd);
  }
}

silent_listener_t::~silent_listener_t() {
  for (int fd : fillers_) ::close(fd);
  if (listener_ >= 0) ::close(listener_);
}

std::string silent_listener_t::origin(const std::string& scheme) const {
  return scheme + "://127.0.0.1:" + std::to_string(port_);
}

}  // namespace http::testing
