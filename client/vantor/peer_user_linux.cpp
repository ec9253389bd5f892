#include "client/vantor/peer_user.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>

#include "common/sys/socket_table.h"

namespace morvel::vantor {

std::optional<uid_t> peer_user(int table, int fd) {
  static std::atomic<std::uint32_t> sequence{0};
  // A loopback peer's socket has our remote end as its local one and the
  // other way round: look that socket up by its exact addresses.
  sockaddr_in local{};
  sockaddr_in remote{};
  socklen_t local_len = sizeof local;
  socklen_t remote_len = sizeof remote;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_len) != 0 || local.sin_family != AF_INET ||
      remote.sin_family != AF_INET) {
    return std::nullopt;
  }
  socket_query_t query;
  query.protocol = IPPROTO_TCP;
  query.source_address = remote.sin_addr.s_addr;
  query.source_port = ntohs(remote.sin_port);
  query.destination_address = local.sin_addr.s_addr;
  query.destination_port = ntohs(local.sin_port);
  // The kernel answers while sending: the reply waits already.
  const auto found = find_socket(table, query, ++sequence, 0);
  if (!found || found->source_port != query.source_port || found->destination_port != query.destination_port) {
    return std::nullopt;
  }
  return static_cast<uid_t>(found->uid);
}

}  // namespace morvel::vantor
