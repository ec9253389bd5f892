// Network facts the client needs at start-up and for its main page.
#pragma once

#include <string>

namespace morvel::app {

// A non-loopback interface that is up and has an address.
bool network_alive();

// IPv4 address of the first Ethernet adapter (type 1, not wireless); empty when none.
std::string first_ethernet_ip();

}  // namespace morvel::app
