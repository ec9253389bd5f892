/*
 * Reports this machine's IP as the first non-empty IPv4 address of the first wired Ethernet
 * adapter that is up and has a six-byte hardware address; later adapters are never tried.
 */
#include "client/services/adapters.h"

namespace morvel {

std::string first_ethernet_ip(const std::vector<adapter_t>& adapters) {
  for (const adapter_t& a : adapters) {
    if (!a.up || a.type != 1 || a.wireless || a.address_bytes != 6) continue;
    for (const std::string& ip : a.ipv4) {
      if (!ip.empty()) return ip;
    }
    return {};
  }
  return {};
}

std::string computer_ip() { return first_ethernet_ip(list_adapters()); }

}  // namespace morvel
