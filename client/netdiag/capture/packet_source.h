// The capture itself: one AF_PACKET socket that sees the IPv4 packets of
// every interface, cut to their first bytes by a socket filter (the helper
// never reads a payload), and this machine's IPv4 addresses, loopback
// included, re-read when the kernel tells of a change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace morvel::netdiag {

class packet_source_t {
 public:
  packet_source_t() = default;
  ~packet_source_t();
  packet_source_t(const packet_source_t&) = delete;
  packet_source_t& operator=(const packet_source_t&) = delete;

  // Opens the capture (needs CAP_NET_RAW) and the address events; the
  // reason when the capture cannot be opened.
  std::string open();

  int packet_fd() const { return packet_fd_; }
  // -1 when the kernel cannot tell of address changes: re_read() then.
  int address_fd() const { return address_fd_; }

  // Receives what is waiting, at most one batch, and calls on_packet with
  // each packet's first bytes. The copy a loopback interface shows of every
  // packet leaving it is skipped: the arriving copy stands for both.
  void receive(const std::function<void(const std::uint8_t*, std::size_t)>& on_packet);

  // Reads the address events; true when there were any.
  bool drain_address_events();
  // Reads the addresses and loopback interfaces again.
  void re_read();

  const std::vector<std::uint32_t>& addresses() const { return addresses_; }

 private:
  int packet_fd_ = -1;
  int address_fd_ = -1;
  std::vector<std::uint32_t> addresses_;
  std::vector<int> loopback_interfaces_;
};

}  // namespace morvel::netdiag
