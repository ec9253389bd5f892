// The owner of the socket at one end of a packet, from the kernel's socket
// table (netlink sock_diag): the socket the kernel would deliver the packet
// to or send it from, listening and wildcard-bound sockets included.
#pragma once

#include <cstdint>
#include <optional>

#include "client/netdiag/capture/owner_filter.h"

namespace morvel::netdiag {

class socket_owner_t {
 public:
  socket_owner_t();
  ~socket_owner_t();
  socket_owner_t(const socket_owner_t&) = delete;
  socket_owner_t& operator=(const socket_owner_t&) = delete;

  bool ready() const { return fd_ >= 0; }
  // The socket's uid as this process's user namespace sees it; nothing when
  // there is no such socket or the table cannot be asked.
  std::optional<std::uint32_t> lookup(const endpoint_pair_t& pair);

 private:
  int fd_ = -1;
  std::uint32_t sequence_ = 0;
};

}  // namespace morvel::netdiag
