#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "client/netdiag/capture/socket_owner.h"

namespace morvel::netdiag {

namespace {

// The kernel answers at once; a bound keeps a lost answer from stalling
// the capture.
constexpr int answer_wait_ms = 1000;

}  // namespace

socket_owner_t::socket_owner_t() {
  fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
}

socket_owner_t::~socket_owner_t() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::uint32_t> socket_owner_t::lookup(const endpoint_pair_t& pair) {
  if (fd_ < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = ++sequence_;
  inet_diag_req_v2& r = message.request;
  r.sdiag_family = AF_INET;
  r.sdiag_protocol = pair.protocol;
  r.idiag_states = ~0u;
  r.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  // TCP is asked by the socket's own view (source = local end); UDP as the
  // kernel routes a packet to it (source = the peer, destination = local).
  const bool tcp = pair.protocol == IPPROTO_TCP;
  const std::uint32_t source = tcp ? pair.local_address : pair.remote_address;
  const std::uint32_t destination = tcp ? pair.remote_address : pair.local_address;
  r.id.idiag_sport = htons(tcp ? pair.local_port : pair.remote_port);
  r.id.idiag_dport = htons(tcp ? pair.remote_port : pair.local_port);
  std::memcpy(r.id.idiag_src, &source, sizeof source);
  std::memcpy(r.id.idiag_dst, &destination, sizeof destination);

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd_, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof message)) {
    return std::nullopt;
  }
  alignas(nlmsghdr) char buffer[8192];
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, answer_wait_ms) <= 0) return std::nullopt;
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return std::nullopt;
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      // An answer to an earlier question that timed out is passed over.
      if (h->nlmsg_seq != sequence_) continue;
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        return std::nullopt;  // an error (no such socket) or a short answer
      }
      const auto* d = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      return d->idiag_uid;
    }
  }
}

}  // namespace morvel::netdiag
