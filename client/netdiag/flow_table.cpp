#include "client/netdiag/flow_table.h"

#include <algorithm>
#include <cstring>

namespace morvel::netdiag {

namespace {

std::uint16_t read16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

std::uint32_t read_address(const std::uint8_t* p) {
  std::uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

std::uint64_t udp_key(std::uint32_t address, std::uint16_t port) {
  return (static_cast<std::uint64_t>(address) << 16) | port;
}

}  // namespace

std::size_t flow_table_t::tcp_hash_t::operator()(const flow_key_t& k) const {
  std::uint64_t h = (static_cast<std::uint64_t>(k.local_address) << 32) ^ k.remote_address;
  h ^= (static_cast<std::uint64_t>(k.local_port) << 16 | k.remote_port) * 0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>(h ^ (h >> 29));
}

void flow_table_t::add_packet(const std::uint8_t* ip, std::size_t size, const std::vector<std::uint32_t>& local,
                              clock_t::time_point now) {
  if (size < 24 || (ip[0] >> 4) != 4) return;
  const std::uint8_t protocol = ip[9];
  if (protocol != protocol_tcp && protocol != protocol_udp) return;
  // A later fragment carries payload where the ports would be.
  if ((read16(ip + 6) & 0x1FFF) != 0) return;
  const std::uint16_t total = read16(ip + 2);
  const std::uint32_t header = protocol == protocol_tcp ? 40 : 28;
  // A total below the headers it claims to hold would count as 4 GB.
  const std::uint32_t bytes = total > header ? total - header : 0;
  const std::uint32_t source = read_address(ip + 12);
  const std::uint32_t destination = read_address(ip + 16);
  const std::uint16_t source_port = read16(ip + 20);
  const std::uint16_t destination_port = read16(ip + 22);
  const bool from_local = std::find(local.begin(), local.end(), source) != local.end();
  const bool to_local = std::find(local.begin(), local.end(), destination) != local.end();
  if (!from_local && !to_local) return;
  std::lock_guard lock(mutex_);
  if (from_local) count_one(true, protocol, source, destination, source_port, destination_port, bytes, now);
  if (to_local) count_one(false, protocol, destination, source, destination_port, source_port, bytes, now);
}

void flow_table_t::count_one(bool sending, std::uint8_t protocol, std::uint32_t local_address,
                             std::uint32_t remote_address, std::uint16_t local_port, std::uint16_t remote_port,
                             std::uint32_t bytes, clock_t::time_point now) {
  const flow_key_t key{protocol, local_address, remote_address, local_port, remote_port};
  record_t* record = nullptr;
  const bool full = tcp_.size() + udp_.size() >= max_flows;
  if (protocol == protocol_tcp) {
    if (full && tcp_.find(key) == tcp_.end()) return;
    const auto [it, added] = tcp_.try_emplace(key);
    record = &it->second;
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
