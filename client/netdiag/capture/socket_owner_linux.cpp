#include <netinet/in.h>
#include <unistd.h>

#include "client/netdiag/capture/socket_owner.h"
#include "common/sys/socket_table.h"

namespace morvel::netdiag {

namespace {

// The kernel answers at once; a bound keeps a lost answer from stalling
// the capture.
constexpr int answer_wait_ms = 1000;

}  // namespace

socket_owner_t::socket_owner_t() : fd_(open_socket_table()) {}

socket_owner_t::~socket_owner_t() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::uint32_t> socket_owner_t::lookup(const endpoint_pair_t& pair) {
  // TCP is asked by the socket's own view (source = local end); UDP as the
  // kernel routes a packet to it (source = the peer, destination = local).
  const bool tcp = pair.protocol == IPPROTO_TCP;
  socket_query_t query;
  query.protocol = pair.protocol;
  query.source_address = tcp ? pair.local_address : pair.remote_address;
  query.source_port = tcp ? pair.local_port : pair.remote_port;
  query.destination_address = tcp ? pair.remote_address : pair.local_address;
  query.destination_port = tcp ? pair.remote_port : pair.local_port;
  const auto found = find_socket(fd_, query, ++sequence_, answer_wait_ms);
  if (!found) return std::nullopt;
  return found->uid;
}

}  // namespace morvel::netdiag
