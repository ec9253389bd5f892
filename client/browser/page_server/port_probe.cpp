#include "client/browser/page_server/port_probe.h"

namespace morvel {

bool is_port_listening(std::uint16_t port) { return listening_tcp_ports().count(port) != 0; }

std::uint16_t first_free_port(std::uint16_t first) {
  // One snapshot of the tables for the whole walk.
  const std::set<std::uint16_t> busy = listening_tcp_ports();
  for (std::uint32_t port = first; port <= 65535; ++port) {
    if (busy.count(static_cast<std::uint16_t>(port)) == 0) return static_cast<std::uint16_t>(port);
  }
  return 0;
}

}  // namespace morvel
