// The few fields of an IPv4 packet's first bytes that the traffic monitor
// counts by, read without trusting any of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace morvel::netdiag {

inline constexpr std::uint8_t protocol_tcp = 6;
inline constexpr std::uint8_t protocol_udp = 17;

// The bytes a capture must keep of each packet for parse_ip_head.
inline constexpr std::size_t ip_head_bytes = 24;

// Addresses in network order, ports in host order.
struct ip_packet_t {
  std::uint8_t protocol = 0;  // protocol_tcp or protocol_udp
  std::uint32_t source = 0;
  std::uint32_t destination = 0;
  std::uint16_t source_port = 0;
  std::uint16_t destination_port = 0;
  // The header's total length minus 40 (TCP) or 28 (UDP); 0 when the total
  // is below that.
  std::uint32_t counted_bytes = 0;
};

// The IP header is taken as 20 bytes, so the ports are bytes 20-23. Nothing
// for fewer than 24 bytes, another IP version or protocol, or a fragment
// after the first (it carries payload where the ports would be).
std::optional<ip_packet_t> parse_ip_head(const std::uint8_t* ip, std::size_t size);

}  // namespace morvel::netdiag
