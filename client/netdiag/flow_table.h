// The packet counter's table: bytes per flow (protocol, local and remote
// address and port) and direction, from the IPv4 headers of captured
// packets. TCP flows are told apart by all five values; a UDP flow is one
// local endpoint whose remote side is whoever it talked to last.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "client/netdiag/ip_head.h"

namespace morvel::netdiag {

// Addresses in network order, ports in host order.
struct flow_key_t {
  std::uint8_t protocol = 0;
  std::uint32_t local_address = 0;
  std::uint32_t remote_address = 0;
  std::uint16_t local_port = 0;
  std::uint16_t remote_port = 0;
  bool operator==(const flow_key_t&) const = default;
};

struct flow_counts_t {
  std::uint32_t sent = 0;
  std::uint32_t received = 0;
};

class flow_table_t {
 public:
  using clock_t = std::chrono::steady_clock;

  // Beyond this many flows new ones are not recorded (a flood of packets
  // with made-up ports must not eat the memory within the minute a flow lives).
  static constexpr std::size_t max_flows = 1u << 18;

  // Counts one captured packet, starting at its IP header (at least the
  // first 24 bytes). local: this machine's IPv4 addresses (network order).
  // The IP header is taken as 20 bytes, so the ports are bytes 20-23; the
  // counted size is the header's total length minus 40 (TCP) or 28 (UDP);
  // the packet that creates a flow is not counted. A packet between two
  // local addresses is counted for both ends: sent by the source's flow,
  // received by the destination's. Other protocols, packets with no local
  // address and fragments after the first are ignored.
  void add_packet(const std::uint8_t* ip, std::size_t size, const std::vector<std::uint32_t>& local,
                  clock_t::time_point now = clock_t::now());

  // Counts one end of a packet that the capture has already judged: bytes
  // sent (sending) or received by the local endpoint, with the rules above.
  void add_end(bool sending, const flow_key_t& key, std::uint32_t bytes, clock_t::time_point now = clock_t::now());

  // TCP: the flow equal in all five values. UDP: the first-seen flow with
  // the same local port; its remote address and port are copied into key.
  std::optional<flow_counts_t> lookup_flow(flow_key_t& key) const;

  // Removes the flow equal in all five values; only when all are non-zero.
  void remove_flow(const flow_key_t& key);

  // Drops flows no packet has touched since `before`; returns how many.
  std::size_t expire_unseen(clock_t::time_point before);

  std::size_t size() const;

 private:
  struct record_t {
    flow_key_t key;
    flow_counts_t counts;
    std::uint64_t order = 0;  // first appearance
    clock_t::time_point last_seen;
  };
  struct tcp_hash_t {
    std::size_t operator()(const flow_key_t& k) const;
  };
  // UDP flows are keyed by local address and port only.
  using udp_key_t = std::uint64_t;

  void count_one(bool sending, std::uint8_t protocol, std::uint32_t local_address, std::uint32_t remote_address,
                 std::uint16_t local_port, std::uint16_t remote_port, std::uint32_t bytes,
                 clock_t::time_point now);

  mutable std::mutex mutex_;  // the flow mutex
  std::unordered_map<flow_key_t, record_t, tcp_hash_t> tcp_;
  std::unordered_map<udp_key_t, record_t> udp_;
  std::uint64_t next_order_ = 0;
};

}  // namespace morvel::netdiag
