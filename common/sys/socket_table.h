// The kernel's table of IPv4 sockets (netlink sock_diag): who owns the socket
// at given addresses. Used by the streaming link (whose is a peer?) and by the
// capture helper (whose is a packet's end?), so it links nothing else.
#pragma once

#include <cstdint>
#include <optional>

namespace morvel {

// A socket for asking the table; -1 when it cannot be had. Kept open by its
// user, so that asking needs no new descriptor when few are left.
int open_socket_table();

// The socket looked up: addresses in network order, ports in host order, as
// the kernel keys it (source = the socket's local end for TCP).
struct socket_query_t {
  std::uint8_t protocol = 0;  // IPPROTO_TCP or IPPROTO_UDP
  std::uint32_t source_address = 0;
  std::uint16_t source_port = 0;
  std::uint32_t destination_address = 0;
  std::uint16_t destination_port = 0;
};

// What the table says of the socket found: its owner and its own ports (host
// order; an unconnected socket's destination port is 0).
struct socket_entry_t {
  std::uint32_t uid = 0;
  std::uint16_t source_port = 0;
  std::uint16_t destination_port = 0;
};

// Asks `table` with question number `sequence` (answers to earlier questions
// are passed over), waiting at most wait_ms for the answer. Nothing when there
// is no such socket, the answer does not come or the table cannot be asked.
std::optional<socket_entry_t> find_socket(int table, const socket_query_t& query, std::uint32_t sequence,
                                          int wait_ms);

}  // namespace morvel
