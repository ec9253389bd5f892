// The ICMP side of one address's probes: a socket, the identifier the
// replies must carry and the request buffer, for as long as the address is
// probed.
#pragma once

#include <cstdint>

#include "client/netdiag/echo_packet.h"

namespace morvel::netdiag {

// Which ICMP socket a pinger may open.
enum class icmp_access_t {
  automatic,      // raw when allowed, else the unprivileged datagram socket
  datagram_only,  // never raw
  none,           // no ICMP at all: every probe goes over HTTP
};

enum class icmp_socket_t { none, raw, datagram };

class icmp_pinger_t {
 public:
  explicit icmp_pinger_t(icmp_access_t access = icmp_access_t::automatic);
  ~icmp_pinger_t();
  icmp_pinger_t(const icmp_pinger_t&) = delete;
  icmp_pinger_t& operator=(const icmp_pinger_t&) = delete;

  // Set only when a socket is open.
  bool ready() const { return ready_; }
  icmp_socket_t socket_kind() const { return kind_; }
  // Raw sockets: the low 16 bits of our process id. Datagram sockets: the
  // identifier the system gave the socket (it rewrites the field on send and
  // delivers only replies that carry it).
  std::uint16_t identifier() const { return identifier_; }

  // One echo request to address (IPv4, network order). Without a reply
  // record it succeeds once the request is sent; with one it waits up to
  // 500 ms for the matching reply and fills the record.
  bool echo(std::uint32_t address, echo_reply_t* reply);

 private:
  int fd_ = -1;
  icmp_socket_t kind_ = icmp_socket_t::none;
  std::uint16_t identifier_ = 0;
  bool ready_ = false;
};

// How long an echo request waits for its reply.
inline constexpr std::uint32_t echo_wait_ms = 500;

}  // namespace morvel::netdiag
