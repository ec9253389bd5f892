/*
 * Reads the protocol, addresses, ports and a byte count from the first 24 bytes of an IPv4 packet,
 * giving nothing for anything but the only or first fragment of a TCP or UDP packet.
 */
#include "client/netdiag/ip_head.h"

#include <cstring>

namespace morvel::netdiag {

namespace {

// Big-endian read, so ports come out in host order: bytes 0x01 0xBB give 443.
std::uint16_t read16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// memcpy leaves the address in network order and avoids an unaligned load.
std::uint32_t read_address(const std::uint8_t* p) {
  std::uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

}  // namespace

std::optional<ip_packet_t> parse_ip_head(const std::uint8_t* ip, std::size_t size) {
  if (ip == nullptr || size < ip_head_bytes || (ip[0] >> 4) != 4) return std::nullopt;
  const std::uint8_t protocol = ip[9];
  if (protocol != protocol_tcp && protocol != protocol_udp) return std::nullopt;
  // The low 13 bits are the fragment offset. The flag bits above them are ignored, so a first
  // fragment with more to follow still passes.
  if ((read16(ip + 6) & 0x1FFF) != 0) return std::nullopt;
  ip_packet_t p;
  p.protocol = protocol;
  const std::uint16_t total = read16(ip + 2);
  // 20 bytes of IP plus 20 of TCP, or plus 8 of UDP: a TCP total of 1500 counts 1460.
  const std::uint32_t header = protocol == protocol_tcp ? 40 : 28;
  // A total below the headers it claims to hold would count as 4 GB.
  p.counted_bytes = total > header ? total - header : 0;
  p.source = read_address(ip + 12);
  p.destination = read_address(ip + 16);
  p.source_port = read16(ip + 20);
  p.destination_port = read16(ip + 22);
  return p;
}

}  // namespace morvel::netdiag
