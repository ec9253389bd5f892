// One AF_PACKET socket sees the IPv4 packets of every interface; a socket
// filter keeps only the first bytes of each, which hold all the counter reads.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/filter.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "client/netdiag/packet_capture.h"
#include "common/crash/thread_stack.h"

namespace morvel::netdiag {

namespace {

constexpr unsigned snap_bytes = 64;
constexpr int batch = 64;
// How often the table is swept while it holds flows; and the addresses
// re-read when the system cannot tell of their changes.
constexpr auto sweep_interval = std::chrono::seconds(5);
// Flows no packet touched for a minute are dropped, whichever process they
// belonged to, so the table cannot grow without bound.
constexpr auto flow_lifetime = std::chrono::minutes(1);

// A socket the kernel tells of every change of the interfaces and their
// addresses; -1 when there is none.
int open_address_events() {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return -1;
  sockaddr_nl where{};
  where.nl_family = AF_NETLINK;
  where.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads every waiting event; true when there was one.
bool drain_events(int fd) {
  bool any = false;
  char buffer[8192];
  while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) any = true;
  return any;
}

}  // namespace

std::vector<std::uint32_t> local_ipv4_addresses() {
  std::vector<std::uint32_t> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    const std::uint32_t address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
    if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
  }
  ::freeifaddrs(list);
  return out;
}

packet_capture_t::packet_capture_t(flow_table_t& flows, logger::log_func_t log)
    : flows_(flows), log_(std::move(log)) {}

packet_capture_t::~packet_capture_t() { stop(); }

bool packet_capture_t::start() {
  if (thread_.joinable()) return true;
  fd_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
  if (fd_ < 0) {
    log_(logger::level_t::warning,
         logger::format("traffic capture unavailable (%s): process rates stay 0", std::strerror(errno)));
    return false;
  }
  sock_filter keep_head[] = {BPF_STMT(BPF_RET | BPF_K, snap_bytes)};
  sock_fprog program{1, keep_head};
  const int buffer = 4 << 20;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (::setsockopt(fd_, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0 || wake_fd_ < 0) {
    log_(logger::level_t::warning,
         logger::format("traffic capture unavailable (%s): process rates stay 0", std::strerror(errno)));
    ::close(fd_);
    fd_ = -1;
    if (wake_fd_ >= 0) ::close(wake_fd_);
    wake_fd_ = -1;
    return false;
  }
  route_fd_ = open_address_events();
  refresh_addresses();
  stop_ = false;
  thread_ = morvel::start_thread([this] { run(); });
  return true;
}

void packet_capture_t::stop() {
  stop_ = true;
  if (wake_fd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (route_fd_ >= 0) ::close(route_fd_);
  fd_ = wake_fd_ = route_fd_ = -1;
}

std::vector<std::uint32_t> packet_capture_t::addresses() const {
  std::lock_guard lock(address_mutex_);
  return addresses_;
}

void packet_capture_t::refresh_addresses() {
  std::vector<int> loopbacks;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
      if ((a->ifa_flags & IFF_LOOPBACK) == 0) continue;
      const int index = static_cast<int>(::if_nametoindex(a->ifa_name));
      if (index > 0 && std::find(loopbacks.begin(), loopbacks.end(), index) == loopbacks.end()) {
        loopbacks.push_back(index);
      }
    }
    ::freeifaddrs(list);
  }
  auto addresses = local_ipv4_addresses();
  std::lock_guard lock(address_mutex_);
  addresses_ = std::move(addresses);
  loopback_interfaces_ = std::move(loopbacks);
}

void packet_capture_t::run() {
  std::uint8_t buffers[batch][snap_bytes];
  sockaddr_ll from[batch];
  iovec io[batch];
  mmsghdr messages[batch];
  using clock = flow_table_t::clock_t;
  auto next_sweep = clock::now() + sweep_interval;
  std::vector<std::uint32_t> local = addresses();
  std::vector<int> loopbacks;
  {
    std::lock_guard lock(address_mutex_);
    loopbacks = loopback_interfaces_;
  }
  const auto reread_addresses = [&] {
    refresh_addresses();
    local = addresses();
    std::lock_guard lock(address_mutex_);
    loopbacks = loopback_interfaces_;
  };
  // At rest (no flows, no address changes, no packets) the thread sleeps
  // until something happens instead of waking on a clock.
  while (!stop_.load()) {
    pollfd p[3] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}, {route_fd_, POLLIN, 0}};
    int timeout = -1;
    if (route_fd_ < 0 || flows_.size() != 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_sweep - clock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }
    const int ready = ::poll(p, route_fd_ < 0 ? 2 : 3, timeout);
    if (stop_.load()) break;
    const auto now = clock::now();
    if (route_fd_ >= 0 && (p[2].revents & POLLIN) && drain_events(route_fd_)) reread_addresses();
    if (timeout < 0) {
      // Asleep until now, with nothing to sweep: the next sweep is one interval on.
      next_sweep = now + sweep_interval;
    } else if (now >= next_sweep) {
      if (route_fd_ < 0) reread_addresses();
      flows_.expire_unseen(now - flow_lifetime);
      next_sweep = now + sweep_interval;
    }
    if (ready <= 0 || (p[0].revents & POLLIN) == 0) continue;
    for (int i = 0; i < batch; ++i) {
      io[i] = {buffers[i], snap_bytes};
      std::memset(&messages[i], 0, sizeof messages[i]);
      messages[i].msg_hdr.msg_iov = &io[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      messages[i].msg_hdr.msg_name = &from[i];
      messages[i].msg_hdr.msg_namelen = sizeof from[i];
    }
    const int received = ::recvmmsg(fd_, messages, batch, MSG_DONTWAIT, nullptr);
    for (int i = 0; i < received; ++i) {
      // Loopback shows every packet twice, leaving and arriving; the
      // arriving copy stands for both.
      if (from[i].sll_pkttype == PACKET_OUTGOING &&
          std::find(loopbacks.begin(), loopbacks.end(), from[i].sll_ifindex) != loopbacks.end()) {
        continue;
      }
      flows_.add_packet(buffers[i], messages[i].msg_len, local, now);
    }
  }
}

}  // namespace morvel::netdiag
