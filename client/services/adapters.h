// The machine's network adapters as the client reports them.
#pragma once

#include <string>
#include <vector>

namespace morvel {

struct adapter_t {
  std::string name;
  int index = 0;          // the system's interface index; adapters are listed by it
  int type = 0;           // hardware type: 1 Ethernet (wired or wireless), 772 loopback
  bool wireless = false;
  // Administratively up; an adapter that is down counts as disabled, and
  // disabled adapters are not listed as the machine's.
  bool up = false;
  int address_bytes = 0;  // length of the hardware address
  std::vector<std::string> ipv4;  // in the order the system lists them
};

// All adapters, in ascending index order.
std::vector<adapter_t> list_adapters();

// The first IPv4 address of the first wired Ethernet adapter that is up and
// has a 6-byte hardware address; only that adapter is looked at. Empty when there is none
// or it has no address.
std::string first_ethernet_ip(const std::vector<adapter_t>& adapters);

// first_ethernet_ip of this machine.
std::string computer_ip();

}  // namespace morvel
