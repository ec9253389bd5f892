// The ICMP echo request the probes send and the reading of its reply.
// Multi-byte fields travel in this machine's byte order: the peer echoes them
// back unchanged, so only the sender has to read them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace morvel::netdiag {

inline constexpr std::size_t echo_request_size = 44;
using echo_request_t = std::array<std::uint8_t, echo_request_size>;

// The result of one probe. The HTTP probe fills only round_trip_ms.
struct echo_reply_t {
  std::uint16_t sequence = 0;
  std::uint32_t round_trip_ms = 0;
  std::uint32_t payload_bytes = 0;  // received length - IP header - 12
  std::uint32_t ttl = 0;
};

// RFC 1071 over the bytes as 16-bit words in native order (a trailing odd
// byte counts as the low byte of a last word); the result is to be stored
// in native order.
std::uint16_t internet_checksum(const std::uint8_t* data, std::size_t size);

// Type 8, code 0, identifier, sequence, send time at offset 8, 32 zero bytes;
// the checksum is computed last.
echo_request_t make_echo_request(std::uint16_t identifier, std::uint16_t sequence, std::uint32_t send_time);

// Reads a received datagram. ip_header: whether it starts with the IP header
// (raw sockets) or directly with the ICMP message (datagram sockets).
// Accepted only as an echo reply (type 0) carrying this identifier and
// sequence; the round trip is receive_time minus the echoed send time.
// ttl is taken from the IP header when there is one, else from ttl_hint.
std::optional<echo_reply_t> read_echo_reply(const std::uint8_t* data, std::size_t size, bool ip_header,
                                            std::uint16_t identifier, std::uint16_t sequence,
                                            std::uint32_t receive_time, std::uint32_t ttl_hint = 0);

}  // namespace morvel::netdiag
