// Which local TCP ports have a listening socket, on any address.
#pragma once

#include <cstdint>
#include <set>

namespace morvel {

// Every local port on which some TCP socket of the machine listens (IPv4 and
// IPv6 tables, any address).
std::set<std::uint16_t> listening_tcp_ports();

bool is_port_listening(std::uint16_t port);

// The first port from `first` upwards with no listener; 0 when none is left.
std::uint16_t first_free_port(std::uint16_t first);

}  // namespace morvel
