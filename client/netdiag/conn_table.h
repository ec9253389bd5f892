// The system's connection tables as the traffic monitor reads them: one
// record per connection of the watched process, and the parsing of the
// kernel's /proc/net tables behind them.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace morvel::netdiag {

// One connection as the poller reports it. Addresses in network order,
// ports in host order.
struct conn_info_t {
  std::uint8_t protocol = 0;  // 6 TCP, 17 UDP
  std::uint8_t state = 0;     // TCP table state, 1 to 12; 0 for UDP
  std::uint32_t local_address = 0;
  std::uint32_t remote_address = 0;  // 0 for UDP
  std::uint16_t local_port = 0;
  std::uint16_t remote_port = 0;  // 0 for UDP
  std::uint32_t pid = 0;
  std::uint32_t reserved = 0;
};

// TCP table state numbers (1 closed ... 11 time-wait, 12 delete).
inline constexpr std::uint8_t tcp_state_time_wait = 11;
// The table state for a kernel TCP state of /proc/net/tcp; 0 when unknown.
std::uint8_t table_state(unsigned kernel_state);

struct socket_row_t {
  std::uint32_t local_address = 0;
  std::uint32_t remote_address = 0;
  std::uint16_t local_port = 0;
  std::uint16_t remote_port = 0;
  std::uint8_t state = 0;  // table numbering
  std::uint64_t inode = 0;
};

// Rows of /proc/net/tcp or udp in table order. For the tcp6 and udp6 tables
// only IPv4-mapped addresses are kept (a dual-stack socket talking IPv4),
// as IPv4 values. Lines that do not parse are skipped.
std::vector<socket_row_t> parse_proc_net(const std::string& text, bool ipv6);

// The inodes of the sockets a process holds open; empty when it cannot be read.
std::set<std::uint64_t> socket_inodes(std::uint32_t pid);

// Whether a process with that id exists (ours to read or not).
bool process_alive(std::uint32_t pid);

// The whole content of a /proc file; empty when it cannot be read.
std::string read_proc_file(const std::string& path);

}  // namespace morvel::netdiag
