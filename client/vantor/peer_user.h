// Which user owns the other end of an accepted loopback TCP connection.
// SO_PEERCRED answers for local (Unix) sockets only; for TCP the kernel's
// socket table knows the owner of the peer's socket.
#pragma once

#include <sys/types.h>

#include <optional>

namespace morvel::vantor {

// The uid owning the peer socket of connection fd (an accepted IPv4 TCP
// connection from this machine), asked through table (morvel::open_socket_table);
// empty when the kernel does not know it (the peer is gone, or elsewhere).
std::optional<uid_t> peer_user(int table, int fd);

}  // namespace morvel::vantor
