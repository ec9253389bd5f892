/*
 * Keeps byte counters per TCP and UDP flow behind one mutex, fed from raw IPv4 headers
 * (add_packet) or from endpoints already parsed (add_end). Both paths go through count_one, which
 * creates a record or adds to one. TCP records are keyed by all five key values in tcp_. UDP
 * records are keyed by local address and port only in udp_, so a UDP record's remote side changes
 * with its traffic. The two maps share one size limit, and records leave only through remove_flow
 * or expire_unseen.
 */
#include "client/netdiag/flow_table.h"

#include <algorithm>

namespace morvel::netdiag {

namespace {

// Puts the 32-bit address above the 16-bit port in 48 bits, so distinct endpoints get distinct
// keys; address 1 with port 53 gives 0x10035.
std::uint64_t udp_key(std::uint32_t address, std::uint16_t port) {
  return (static_cast<std::uint64_t>(address) << 16) | port;
}

}  // namespace

// Protocol is left out because tcp_ holds only TCP keys; the last xor-shift folds the high bits of
// h into the low ones.
std::size_t flow_table_t::tcp_hash_t::operator()(const flow_key_t& k) const {
  std::uint64_t h = (static_cast<std::uint64_t>(k.local_address) << 32) ^ k.remote_address;
  h ^= (static_cast<std::uint64_t>(k.local_port) << 16 | k.remote_port) * 0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>(h ^ (h >> 29));
}

void flow_table_t::add_packet(const std::uint8_t* ip, std::size_t size, const std::vector<std::uint32_t>& local,
                              clock_t::time_point now) {
  const auto p = parse_ip_head(ip, size);
  if (!p) return;
  // Each end is checked separately, so a packet between two local addresses updates two flows; the
  // lock is taken only after this filtering.
  const bool from_local = std::find(local.begin(), local.end(), p->source) != local.end();
  const bool to_local = std::find(local.begin(), local.end(), p->destination) != local.end();
  if (!from_local && !to_local) return;
  std::lock_guard lock(mutex_);
  if (from_local) {
    count_one(true, p->protocol, p->source, p->destination, p->source_port, p->destination_port, p->counted_bytes, now);
  }
  if (to_local) {
    count_one(false, p->protocol, p->destination, p->source, p->destination_port, p->source_port, p->counted_bytes,
              now);
  }
}

void flow_table_t::add_end(bool sending, const flow_key_t& key, std::uint32_t bytes, clock_t::time_point now) {
  // count_one treats every protocol other than TCP as UDP, so the other protocols have to be
  // dropped here.
  if (key.protocol != protocol_tcp && key.protocol != protocol_udp) return;
  std::lock_guard lock(mutex_);
  count_one(sending, key.protocol, key.local_address, key.remote_address, key.local_port, key.remote_port, bytes, now);
}

void flow_table_t::count_one(bool sending, std::uint8_t protocol, std::uint32_t local_address,
                             std::uint32_t remote_address, std::uint16_t local_port, std::uint16_t remote_port,
                             std::uint32_t bytes, clock_t::time_point now) {
  const flow_key_t key{protocol, local_address, remote_address, local_port, remote_port};
  record_t* record = nullptr;
  // Measured before inserting and over both maps, so the total never passes max_flows, while flows
  // already present go on counting.
  const bool full = tcp_.size() + udp_.size() >= max_flows;
  if (protocol == protocol_tcp) {
    if (full && tcp_.find(key) == tcp_.end()) return;
    const auto [it, added] = tcp_.try_emplace(key);
    record = &it->second;
    // A new record gets only its key, sequence number and time: the bytes of the packet that
    // created it are never added.
    if (added) {
      record->key = key;
      record->order = next_order_++;
      record->last_seen = now;
      return;
    }
  } else {
    if (full && udp_.find(udp_key(local_address, local_port)) == udp_.end()) return;
    const auto [it, added] = udp_.try_emplace(udp_key(local_address, local_port));
    record = &it->second;
    // Every packet on a known UDP endpoint replaces the remote side, so the record names the last
    // peer while keeping earlier peers' bytes.
    record->key.remote_address = remote_address;
    record->key.remote_port = remote_port;
    if (added) {
      record->key = key;
      record->order = next_order_++;
      record->last_seen = now;
      return;
    }
  }
  record->last_seen = now;
  (sending ? record->counts.sent : record->counts.received) += bytes;
}

std::optional<flow_counts_t> flow_table_t::lookup_flow(flow_key_t& key) const {
  std::lock_guard lock(mutex_);
  if (key.protocol == protocol_tcp) {
    const auto it = tcp_.find(key);
    if (it == tcp_.end()) return std::nullopt;
    return it->second.counts;
  }
  if (key.protocol != protocol_udp) return std::nullopt;
  // Matches on local port alone, whatever the local address, scanning every UDP record; among
  // several matches the lowest order, the first created, wins.
  const record_t* first = nullptr;
  for (const auto& [k, record] : udp_) {
    if (record.key.local_port == key.local_port && (first == nullptr || record.order < first->order)) {
      first = &record;
    }
  }
  if (first == nullptr) return std::nullopt;
  key.remote_address = first->key.remote_address;
  key.remote_port = first->key.remote_port;
  return first->counts;
}

void flow_table_t::remove_flow(const flow_key_t& key) {
  if (key.protocol == 0 || key.local_address == 0 || key.remote_address == 0 || key.local_port == 0 ||
      key.remote_port == 0) {
    return;
  }
  std::lock_guard lock(mutex_);
  if (key.protocol == protocol_tcp) {
    tcp_.erase(key);
  } else if (key.protocol == protocol_udp) {
    const auto it = udp_.find(udp_key(key.local_address, key.local_port));
    // Erased only when the stored key, including the latest remote side, equals the given one; a
    // record that has since moved to another peer stays.
    if (it != udp_.end() && it->second.key == key) udp_.erase(it);
  }
}

std::size_t flow_table_t::expire_unseen(clock_t::time_point before) {
  std::lock_guard lock(mutex_);
  const auto old = [before](const auto& entry) { return entry.second.last_seen < before; };
  return std::erase_if(tcp_, old) + std::erase_if(udp_, old);
}

std::size_t flow_table_t::size() const {
  std::lock_guard lock(mutex_);
  return tcp_.size() + udp_.size();
}

}  // namespace morvel::netdiag
