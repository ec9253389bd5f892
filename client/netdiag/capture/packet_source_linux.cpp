/*
 * Owns the capture: open makes the AF_PACKET socket, filters it to packet heads, opens address
 * events when it can and reads the addresses once. The caller then polls both descriptors, calls
 * receive for packet heads, and calls re_read to replace addresses_ and loopback_interfaces_.
 * receive uses loopback_interfaces_ to skip outgoing loopback copies.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "client/netdiag/capture/packet_source.h"

namespace morvel::netdiag {

namespace {

// Each packet is cut to 64 bytes, and up to 64 packets are read per receive, so its stack buffers
// take 4096 bytes.
constexpr unsigned snap_bytes = 64;
constexpr int batch = 64;

// A socket the kernel tells of every change of the interfaces and their
// addresses; -1 when there is none.
int open_address_events() {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return -1;
  sockaddr_nl where{};
  where.nl_family = AF_NETLINK;
  where.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
  // On a failed bind the socket is closed and -1 returned, which makes the caller fall back to
  // re_read.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

packet_source_t::~packet_source_t() {
  if (packet_fd_ >= 0) ::close(packet_fd_);
  if (address_fd_ >= 0) ::close(address_fd_);
}

std::string packet_source_t::open() {
  if (packet_fd_ >= 0) return {};
  // SOCK_DGRAM with ETH_P_IP delivers IPv4 packets with the link-layer header removed, so each
  // buffer starts at the IP header.
  packet_fd_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_IP));
  if (packet_fd_ < 0) return std::string("packet socket: ") + std::strerror(errno);
  // A one-instruction classic BPF program that returns a constant keeps at most snap_bytes of
  // every packet and drops none.
  sock_filter keep_head[] = {BPF_STMT(BPF_RET | BPF_K, snap_bytes)};
  sock_fprog program{1, keep_head};
  const int buffer = 4 << 20;
  ::setsockopt(packet_fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  // On failure the descriptor is closed and reset to -1. The destructor then does not close it
  // again, and open can be tried once more.
  if (::setsockopt(packet_fd_, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0) {
    const std::string why = std::string("packet filter: ") + std::strerror(errno);
    ::close(packet_fd_);
    packet_fd_ = -1;
    return why;
  }
  // Missing address events are not an error. The addresses are read here, so the first packets
  // already have a local set.
  address_fd_ = open_address_events();
  re_read();
  return {};
}

bool packet_source_t::drain_address_events() {
  bool any = false;
  char buffer[8192];
  while (address_fd_ >= 0 && ::recv(address_fd_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) any = true;
  return any;
}

void packet_source_t::re_read() {
  std::vector<std::uint32_t> addresses;
  std::vector<int> loopbacks;
  ifaddrs* list = nullptr;
  // When getifaddrs fails both lists become empty, so no packet is judged local and no outgoing
  // copy is skipped.
  if (::getifaddrs(&list) == 0) {
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
      // The loopback flag is checked before the family test, so an interface is found through any
      // of its entries; each index is stored once.
      if ((a->ifa_flags & IFF_LOOPBACK) != 0) {
        const int index = static_cast<int>(::if_nametoindex(a->ifa_name));
        if (index > 0 && std::find(loopbacks.begin(), loopbacks.end(), index) == loopbacks.end()) {
          loopbacks.push_back(index);
        }
      }
      if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
      const std::uint32_t address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
      if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
    }
    ::freeifaddrs(list);
  }
  addresses_ = std::move(addresses);
  loopback_interfaces_ = std::move(loopbacks);
}

void packet_source_t::receive(const std::function<void(const std::uint8_t*, std::size_t)>& on_packet) {
  std::uint8_t buffers[batch][snap_bytes];
  sockaddr_ll from[batch];
  iovec io[batch];
  mmsghdr messages[batch];
  for (int i = 0; i < batch; ++i) {
    io[i] = {buffers[i], snap_bytes};
    std::memset(&messages[i], 0, sizeof messages[i]);
    messages[i].msg_hdr.msg_iov = &io[i];
    messages[i].msg_hdr.msg_iovlen = 1;
    messages[i].msg_hdr.msg_name = &from[i];
    messages[i].msg_hdr.msg_namelen = sizeof from[i];
  }
  // With nothing queued, the non-blocking recvmmsg returns -1 and the loop below does not run.
  const int received = ::recvmmsg(packet_fd_, messages, batch, MSG_DONTWAIT, nullptr);
  for (int i = 0; i < received; ++i) {
    if (from[i].sll_pkttype == PACKET_OUTGOING &&
        std::find(loopback_interfaces_.begin(), loopback_interfaces_.end(), from[i].sll_ifindex) !=
            loopback_interfaces_.end()) {
      continue;
    }
    on_packet(buffers[i], std::min<std::size_t>(messages[i].msg_len, snap_bytes));
  }
}

}  // namespace morvel::netdiag
