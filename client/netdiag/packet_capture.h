// Captures every IPv4 packet that enters or leaves this machine and counts
// it into a flow table. Needs the right to capture (CAP_NET_RAW); without it
// nothing is counted and that is logged once.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "client/netdiag/flow_table.h"
#include "common/log/logger.h"

namespace morvel::netdiag {

// The IPv4 addresses of this machine's interfaces, loopback included, in
// network order.
std::vector<std::uint32_t> local_ipv4_addresses();

class packet_capture_t {
 public:
  packet_capture_t(flow_table_t& flows, logger::log_func_t log);
  ~packet_capture_t();
  packet_capture_t(const packet_capture_t&) = delete;
  packet_capture_t& operator=(const packet_capture_t&) = delete;

  // Opens the capture and starts its thread; false (logged) when capturing
  // is not allowed or fails.
  bool start();
  // Wakes the thread and joins it. Idempotent.
  void stop();

  // The local addresses packets are judged by (re-read when the system tells
  // of a change of interfaces or addresses).
  std::vector<std::uint32_t> addresses() const;

 private:
  void run();
  void refresh_addresses();

  flow_table_t& flows_;
  logger::log_func_t log_;
  int fd_ = -1;
  int wake_fd_ = -1;
  int route_fd_ = -1;  // interface and address changes
  std::atomic<bool> stop_{false};
  mutable std::mutex address_mutex_;  // the address mutex
  std::vector<std::uint32_t> addresses_;
  std::vector<int> loopback_interfaces_;
  std::thread thread_;
};

}  // namespace morvel::netdiag
