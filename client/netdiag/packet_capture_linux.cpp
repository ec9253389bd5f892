// One AF_PACKET socket sees the IPv4 packets of every interface; a socket
// filter keeps only the first bytes of each, which hold all the counter reads.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/filter.h>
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
constexpr auto address_refresh = std::chrono::seconds(5);
// Flows no packet touched for a minute are dropped, whichever process they
// belonged to, so the table cannot grow without bound.
constexpr auto flow_lifetime = std::chrono::minutes(1);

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
  fd_ = wake_fd_ = -1;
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
  auto next_refresh = flow_table_t::clock_t::now() + address_refresh;
  std::vector<std::uint32_t> local = addresses();
  std::vector<int> loopbacks;
  {
    std::lock_guard lock(address_mutex_);
    loopbacks = loopback_interfaces_;
  }
  while (!stop_.load()) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int ready = ::poll(p, 2, 1000);
    if (stop_.load()) break;
    const auto now = flow_table_t::clock_t::now();
    if (now >= next_refresh) {
      refresh_addresses();
      local = addresses();
      {
        std::lock_guard lock(address_mutex_);
        loopbacks = loopback_interfaces_;
      }
      flows_.expire_unseen(now - flow_lifetime);
      next_refresh = now + address_refresh;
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
