// The capture helper's rule: of each captured packet, only the ends that are
// this machine's and belong to a socket owned by the helper's user are
// reported. The owner of a socket comes from the kernel's socket table
// (looked up by the caller's function); answers are kept for a short while,
// so a stream of packets costs one look-up per connection and second, and a
// socket that closes and whose ports another user takes is told apart soon.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "client/netdiag/capture_report.h"
#include "client/netdiag/ip_head.h"

namespace morvel::netdiag {

// One end of a packet as the socket table knows it: the local endpoint and
// the peer. Addresses in network order, ports in host order.
struct endpoint_pair_t {
  std::uint8_t protocol = 0;
  std::uint32_t local_address = 0;
  std::uint16_t local_port = 0;
  std::uint32_t remote_address = 0;
  std::uint16_t remote_port = 0;
  bool operator==(const endpoint_pair_t&) const = default;
};

// The uid of the socket the kernel would deliver the pair's packets to (or
// send them from); nothing when there is none.
using owner_lookup_t = std::function<std::optional<std::uint32_t>(const endpoint_pair_t&)>;

class owner_filter_t {
 public:
  using clock_t = std::chrono::steady_clock;

  struct options_t {
    std::chrono::milliseconds answer_lifetime{1000};
    std::size_t max_answers = 1u << 16;
  };

  owner_filter_t(std::uint32_t uid, owner_lookup_t lookup, options_t options);
  owner_filter_t(std::uint32_t uid, owner_lookup_t lookup) : owner_filter_t(uid, std::move(lookup), options_t{}) {}

  // Appends the records of the packet's ends that are local (an address of
  // local) and owned by uid: the sending end first, as a packet between
  // two local sockets is counted for both.
  void judge(const ip_packet_t& packet, const std::vector<std::uint32_t>& local, clock_t::time_point now,
             std::vector<report_record_t>& out);

  // Whether the pair's socket belongs to uid, as last looked up.
  bool owned(const endpoint_pair_t& pair, clock_t::time_point now);

  std::size_t lookups() const { return lookups_; }
  std::size_t answers() const { return answers_.size(); }

 private:
  struct hash_t {
    std::size_t operator()(const endpoint_pair_t& p) const;
  };
  struct answer_t {
    bool owned = false;
    clock_t::time_point when;
  };

  const std::uint32_t uid_;
  const owner_lookup_t lookup_;
  const options_t options_;
  std::unordered_map<endpoint_pair_t, answer_t, hash_t> answers_;
  std::size_t lookups_ = 0;
};

}  // namespace morvel::netdiag
