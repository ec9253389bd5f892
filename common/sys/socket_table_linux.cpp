/*
 * Looks up one IPv4 socket's owner through the kernel's sock_diag netlink interface.
 * open_socket_table makes the netlink socket, which the caller keeps. find_socket sends one
 * SOCK_DIAG_BY_FAMILY request tagged with the caller's sequence number, then reads answers until
 * one carrying that number arrives, passing over late answers to earlier questions that timed out.
 * A fresh sequence number per question is what keeps an old answer from being taken for a new one.
 */
#include "common/sys/socket_table.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace morvel {

namespace {

// Stale answers read past before giving up on one question.
constexpr int reads_max = 8;

}  // namespace

int open_socket_table() { return ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG); }

std::optional<socket_entry_t> find_socket(int table, const socket_query_t& query, std::uint32_t sequence,
                                          int wait_ms) {
  if (table < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = sequence;
  inet_diag_req_v2& r = message.request;
  r.sdiag_family = AF_INET;
  r.sdiag_protocol = query.protocol;
  // All state bits set, so a listening, established or closing socket can match alike.
  r.idiag_states = ~0u;
  // No cookie: the kernel matches by addresses and ports alone.
  r.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  r.id.idiag_sport = htons(query.source_port);
  r.id.idiag_dport = htons(query.destination_port);
  // Only the first of the four address words is used for AF_INET.
  r.id.idiag_src[0] = query.source_address;
  r.id.idiag_dst[0] = query.destination_address;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(table, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof message)) {
    return std::nullopt;
  }
  alignas(nlmsghdr) char buffer[8192];
  // Only datagrams actually received count toward reads_max; an interrupted poll or recv retries
  // without counting.
  for (int reads = 0; reads < reads_max;) {
    pollfd p{table, POLLIN, 0};
    const int ready = ::poll(&p, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const ssize_t n = ::recv(table, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return std::nullopt;
    ++reads;
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      // An answer to an earlier question; skipped.
      if (h->nlmsg_seq != sequence) continue;
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        return std::nullopt;  // an error (no such socket) or a short answer
      }
      const auto* d = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      return socket_entry_t{d->idiag_uid, ntohs(d->id.idiag_sport), ntohs(d->id.idiag_dport)};
    }
  }
  return std::nullopt;
}

}  // namespace morvel
