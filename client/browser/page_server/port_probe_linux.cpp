#include <fstream>
#include <sstream>
#include <string>

#include "client/browser/page_server/port_probe.h"

namespace morvel {
namespace {

constexpr const char* listen_state = "0A";

// Rows of /proc/net/tcp and tcp6: "sl local_address rem_address st ...",
// the local address written as HEXADDR:HEXPORT.
void add_listening(const char* table, std::set<std::uint16_t>& ports) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // column titles
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string slot, local, remote, state;
    if (!(row >> slot >> local >> remote >> state)) continue;
    if (state != listen_state) continue;
    const std::size_t colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    try {
      const unsigned long port = std::stoul(local.substr(colon + 1), nullptr, 16);
      if (port <= 65535) ports.insert(static_cast<std::uint16_t>(port));
    } catch (const std::exception&) {
      // a row we cannot read names no port
    }
  }
}

}  // namespace

std::set<std::uint16_t> listening_tcp_ports() {
  std::set<std::uint16_t> ports;
  add_listening("/proc/net/tcp", ports);
  add_listening("/proc/net/tcp6", ports);
  return ports;
}

}  // namespace morvel
