/*
 * Reports a packet's local ends whose socket belongs to uid_. It caches one owner answer per
 * oriented endpoint pair, and lookup_ is asked only when the answer is missing or stale.
 */
#include "client/netdiag/capture/owner_filter.h"

#include <algorithm>

namespace morvel::netdiag {

std::size_t owner_filter_t::hash_t::operator()(const endpoint_pair_t& p) const {
  // The two addresses fill separate halves of 64 bits. The ports and protocol are packed into bits
  // 8–39 and 0–7 without overlap before being mixed in.
  std::uint64_t h = (static_cast<std::uint64_t>(p.local_address) << 32) ^ p.remote_address;
  h ^= ((static_cast<std::uint64_t>(p.local_port) << 24) | (static_cast<std::uint64_t>(p.remote_port) << 8) |
        p.protocol) *
       0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>(h ^ (h >> 29));
}

owner_filter_t::owner_filter_t(std::uint32_t uid, owner_lookup_t lookup, options_t options)
    : uid_(uid), lookup_(std::move(lookup)), options_(options) {}

bool owner_filter_t::owned(const endpoint_pair_t& pair, clock_t::time_point now) {
  const auto found = answers_.find(pair);
  // An answer is reused only while strictly younger than answer_lifetime. With 1000 ms, an answer
  // from t is reused at t + 999 ms and asked again at t + 1000 ms.
  if (found != answers_.end() && now - found->second.when < options_.answer_lifetime) return found->second.owned;
  ++lookups_;
  const auto owner = lookup_(pair);
  // No owner and another uid both give false. That negative answer is cached too, so a socket that
  // appears later is seen once the answer expires.
  const bool mine = owner && *owner == uid_;
  // A stale entry is overwritten in place, so refreshing it never grows the map.
  if (found != answers_.end()) {
    found->second = {mine, now};
    return mine;
  }
  if (answers_.size() >= options_.max_answers) {
    std::erase_if(answers_, [&](const auto& a) { return now - a.second.when >= options_.answer_lifetime; });
    // Still full (a flood of made-up endpoints): start over rather than grow.
    if (answers_.size() >= options_.max_answers) answers_.clear();
  }
  answers_.emplace(pair, answer_t{mine, now});
  return mine;
}

void owner_filter_t::judge(const ip_packet_t& p, const std::vector<std::uint32_t>& local, clock_t::time_point now,
                           std::vector<report_record_t>& out) {
  // Both ends can be local, as on loopback. Each end is checked with its own address first, so a
  // packet can add two records, sending end first.
  const bool from_local = std::find(local.begin(), local.end(), p.source) != local.end();
  const bool to_local = std::find(local.begin(), local.end(), p.destination) != local.end();
  if (from_local && owned({p.protocol, p.source, p.source_port, p.destination, p.destination_port}, now)) {
    out.push_back({p.protocol, true, p.source, p.source_port, p.destination, p.destination_port, p.counted_bytes});
  }
  if (to_local && owned({p.protocol, p.destination, p.destination_port, p.source, p.source_port}, now)) {
    out.push_back({p.protocol, false, p.destination, p.destination_port, p.source, p.source_port, p.counted_bytes});
  }
}

}  // namespace morvel::netdiag
