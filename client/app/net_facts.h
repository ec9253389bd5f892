// Network facts the client needs at start-up (the address it reports to
// pages is computer_ip of the services).
#pragma once

#include <string>

namespace morvel::app {

// A non-loopback interface that is up and has an address.
bool network_alive();

}  // namespace morvel::app
