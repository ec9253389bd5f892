/*
 * Builds ICMP echo requests and reads their replies through memcpy loads and stores in native byte
 * order, so fields need no alignment and no byte swapping. The peer echoes identifier, sequence
 * and send time unchanged, which lets read_echo_reply match a reply to its request and time it.
 */
#include "client/netdiag/echo_packet.h"

#include <cstring>

namespace morvel::netdiag {

namespace {

constexpr std::size_t icmp_min = 12;  // type, code, checksum, id, seq, send time

template <typename T>
T load(const std::uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

template <typename T>
void store(std::uint8_t* p, T value) {
  std::memcpy(p, &value, sizeof value);
}

}  // namespace

std::uint16_t internet_checksum(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 1 < size; i += 2) sum += load<std::uint16_t>(data + i);
  if (i < size) {
    std::uint8_t last[2] = {data[i], 0};
    sum += load<std::uint16_t>(last);
  }
  sum = (sum >> 16) + (sum & 0xFFFF);
  // Folds carries twice: e.g. 0x2FFFF becomes 0x2 + 0xFFFF = 0x10001, then 0x10002, whose low 16
  // bits inverted give 0xFFFD.
  sum += sum >> 16;
  return static_cast<std::uint16_t>(~sum);
}

echo_request_t make_echo_request(std::uint16_t identifier, std::uint16_t sequence, std::uint32_t send_time) {
  echo_request_t packet{};
  packet[0] = 8;
  packet[1] = 0;
  store(packet.data() + 4, identifier);
  store(packet.data() + 6, sequence);
  store(packet.data() + 8, send_time);
  // The checksum is computed while its own field is still zero and stored last; summing the
  // finished packet then yields zero.
  store(packet.data() + 2, internet_checksum(packet.data(), packet.size()));
  return packet;
}

std::optional<echo_reply_t> read_echo_reply(const std::uint8_t* data, std::size_t size, bool ip_header,
                                            std::uint16_t identifier, std::uint16_t sequence,
                                            std::uint32_t receive_time, std::uint32_t ttl_hint) {
  std::size_t header = 0;
  if (ip_header) {
    if (size < 20) return std::nullopt;
    // The low nibble is the header length in 32-bit words, e.g. 0x45 gives 20 bytes.
    header = static_cast<std::size_t>(data[0] & 0x0F) * 4;
  }
  if (size < header + icmp_min) return std::nullopt;
  const std::uint8_t* icmp = data + header;
  if (icmp[0] != 0) return std::nullopt;
  if (load<std::uint16_t>(icmp + 4) != identifier) return std::nullopt;
  if (load<std::uint16_t>(icmp + 6) != sequence) return std::nullopt;
  echo_reply_t reply;
  reply.sequence = sequence;
  // Unsigned subtraction keeps the difference right when the millisecond counter wrapped between
  // send and receive.
  reply.round_trip_ms = receive_time - load<std::uint32_t>(icmp + 8);
  reply.payload_bytes = static_cast<std::uint32_t>(size - header - icmp_min);
  // Byte 8 of the IPv4 header is the TTL.
  reply.ttl = ip_header ? data[8] : ttl_hint;
  return reply;
}

}  // namespace morvel::netdiag
