#include "client/netdiag/conn_table.h"

#include <cstring>
#include <sstream>

namespace morvel::netdiag {

namespace {

bool parse_hex(const std::string& text, std::size_t from, std::size_t count, std::uint32_t& out) {
  if (from + count > text.size()) return false;
  std::uint32_t value = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else return false;
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  out = value;
  return true;
}

// "0100007F:1F90" (IPv4) or 32 hex digits and a port (IPv6). The kernel
// prints each 32-bit word of the address as it lies in memory, so the value
// read is already in network order.
bool parse_endpoint(const std::string& text, bool ipv6, std::uint32_t& address, std::uint16_t& port) {
  const std::size_t digits = ipv6 ? 32 : 8;
  if (text.size() != digits + 5 || text[digits] != ':') return false;
  std::uint32_t words[4] = {};
  for (std::size_t w = 0; w < digits / 8; ++w) {
    if (!parse_hex(text, w * 8, 8, words[w])) return false;
  }
  std::uint32_t p = 0;
  if (!parse_hex(text, digits + 1, 4, p)) return false;
  if (ipv6) {
    std::uint8_t bytes[12];
    std::memcpy(bytes, words, sizeof bytes);
    static const std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(bytes, mapped, sizeof bytes) != 0) return false;
    address = words[3];
  } else {
    address = words[0];
  }
  port = static_cast<std::uint16_t>(p);
  return true;
}

}  // namespace

std::uint8_t table_state(unsigned kernel_state) {
  switch (kernel_state) {
    case 1: return 5;    // established
    case 2: return 3;    // syn sent
    case 3: return 4;    // syn received
    case 4: return 6;    // fin wait 1
    case 5: return 7;    // fin wait 2
    case 6: return 11;   // time wait
    case 7: return 1;    // closed
    case 8: return 8;    // close wait
    case 9: return 10;   // last ack
    case 10: return 2;   // listen
    case 11: return 9;   // closing
    case 12: return 4;   // a request socket still in the handshake
    default: return 0;
  }
}

std::vector<socket_row_t> parse_proc_net(const std::string& text, bool ipv6) {
  std::vector<socket_row_t> rows;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);  // column titles
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
      continue;
    }
    socket_row_t row;
    std::uint32_t kernel_state = 0;
    if (!parse_endpoint(local, ipv6, row.local_address, row.local_port) ||
        !parse_endpoint(remote, ipv6, row.remote_address, row.remote_port) ||
        !parse_hex(state, 0, state.size(), kernel_state) || state.empty() || state.size() > 2) {
      continue;
    }
    row.state = table_state(kernel_state);
    char* end = nullptr;
    row.inode = std::strtoull(inode.c_str(), &end, 10);
    if (end == inode.c_str() || *end != '\0') continue;
    rows.push_back(row);
  }
  return rows;
}

}  // namespace morvel::netdiag
