/*
 * Opens an ICMP socket for IPv4 echo probes and sends and receives echo messages through it. The
 * constructor tries a raw socket when access is automatic and otherwise, or when that fails, opens
 * a datagram ICMP socket. It binds that socket to learn the identifier the system assigned and
 * asks for each received packet's TTL; ready_ is set only when one of the two sockets is open.
 * echo builds a request from the identifier, a fresh sequence number and the send time, sends it,
 * and, when asked for a reply, polls until a packet that read_echo_reply accepts arrives or
 * echo_wait_ms has passed since the send.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "client/netdiag/icmp_pinger.h"
#include "client/netdiag/ping_clock.h"

namespace morvel::netdiag {

namespace {

constexpr std::size_t receive_size = 4096;

int open_raw() { return ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP); }

// Allowed for groups listed in net.ipv4.ping_group_range.
int open_datagram() { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP); }

}  // namespace

icmp_pinger_t::icmp_pinger_t(icmp_access_t access) {
  if (access == icmp_access_t::none) return;
  if (access == icmp_access_t::automatic) {
    fd_ = open_raw();
    if (fd_ >= 0) {
      kind_ = icmp_socket_t::raw;
      // Only the low 16 bits fit the ICMP identifier field: a pid of 70000 gives 4464.
      identifier_ = static_cast<std::uint16_t>(::getpid() & 0xFFFF);
    }
  }
  if (fd_ < 0) {
    fd_ = open_datagram();
    if (fd_ < 0) return;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    socklen_t length = sizeof local;
    const int on = 1;
    // Binding an all-zero address with port 0 lets the system pick the socket's identifier, which
    // getsockname then reads back; IP_RECVTTL makes recvmsg carry each packet's TTL. If any step
    // fails, the socket is closed and ready_ stays false.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        ::setsockopt(fd_, IPPROTO_IP, IP_RECVTTL, &on, sizeof on) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    kind_ = icmp_socket_t::datagram;
    // The port's bytes are copied unchanged, so identifier_ holds them in network order.
    std::memcpy(&identifier_, &local.sin_port, sizeof identifier_);
  }
  ready_ = true;
}

icmp_pinger_t::~icmp_pinger_t() {
  if (fd_ >= 0) ::close(fd_);
}

bool icmp_pinger_t::echo(std::uint32_t address, echo_reply_t* reply) {
  if (!ready_) return false;
  const std::uint32_t send_time = ping_clock_ms();
  const std::uint16_t sequence = next_ping_sequence();
  const echo_request_t request = make_echo_request(identifier_, sequence, send_time);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  if (::sendto(fd_, request.data(), request.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
      static_cast<ssize_t>(request.size())) {
    return false;
  }
  if (reply == nullptr) return true;

  // A raw socket sees every ICMP message of the machine, replies to other
  // probes of this process included; identifier and sequence pick ours. The
  // sender's address is not compared.
  std::uint8_t buffer[receive_size];
  for (;;) {
    // The deadline counts from the send, so packets that are not ours never extend the wait;
    // unsigned subtraction stays correct across a wrap of the 32-bit clock.
    const std::uint32_t elapsed = ping_clock_ms() - send_time;
    if (elapsed >= echo_wait_ms) return false;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(echo_wait_ms - elapsed));
    // EINTR and a poll timeout both loop back. The loop recomputes the time left, and a timeout
    // then ends at the elapsed check above.
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;

    std::memset(buffer, 0, sizeof buffer);
    alignas(cmsghdr) char control[64];
    iovec io{buffer, sizeof buffer};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // MSG_DONTWAIT keeps the call from blocking past the deadline if the readable packet is
    // already gone.
    const ssize_t received = ::recvmsg(fd_, &message, MSG_DONTWAIT);
    const std::uint32_t receive_time = ping_clock_ms();
    if (received <= 0) continue;

    // Stays 0 when no TTL control message came, as on the raw socket, which never asked for one.
    std::uint32_t ttl = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
        int value = 0;
        std::memcpy(&value, CMSG_DATA(c), sizeof value);
        ttl = static_cast<std::uint32_t>(value);
      }
    }
    // Raw ICMP sockets deliver the IP header before the ICMP message and datagram sockets do not;
    // the flag tells read_echo_reply which layout it has. Packets it rejects leave the loop
    // waiting for the next one.
    const auto accepted = read_echo_reply(buffer, static_cast<std::size_t>(received), kind_ == icmp_socket_t::raw,
                                          identifier_, sequence, receive_time, ttl);
    if (accepted) {
      *reply = *accepted;
      return true;
    }
  }
}

}  // namespace morvel::netdiag
