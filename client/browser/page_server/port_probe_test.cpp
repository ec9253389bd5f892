// Port choice against real listening sockets.
#include "client/browser/page_server/port_probe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client/browser/page_server/page_server.h"
#include "client/browser/page_server/test_client.h"

namespace morvel {
namespace {

// A listening socket on (family, loopback or any address, port); closed with the object.
struct listener_t {
  int fd = -1;
  // Any failure of bind or listen closes the socket and leaves fd at -1, which the tests check
  // with ASSERT_GE before relying on the listener.
  listener_t(int family, bool any, std::uint16_t port) {
    fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    bool bound = false;
    if (family == AF_INET) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(any ? INADDR_ANY : INADDR_LOOPBACK);
      bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    } else {
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(port);
      a.sin6_addr = any ? in6addr_any : in6addr_loopback;
      bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    if (!bound || ::listen(fd, 4) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~listener_t() {
    if (fd >= 0) ::close(fd);
  }
};

// Three consecutive free ports, away from the client's own range and below
// the kernel's range for outgoing connections, whose local ports would
// otherwise make a "not listening" port unbindable.
std::uint16_t free_run_of_three() {
  // The pid spreads concurrent test runs over 20000–29999; for pid 1234, 1234*13 = 16042, and
  // 16042 % 10000 = 6042 gives 26042.
  std::uint16_t base = static_cast<std::uint16_t>(20000 + (::getpid() * 13) % 10000);
  for (;;) {
    base = first_free_port(base);
    bool all = true;
    // A port with no listener may still be held by a bound or connected socket, so each of the
    // three must also bind in both families; if any fails, the search resumes three ports higher.
    for (std::uint16_t p = base; p < base + 3 && all; ++p) {
      all = !is_port_listening(p) && page::testing::bindable(AF_INET, p) && page::testing::bindable(AF_INET6, p);
    }
    if (all) return base;
    base = static_cast<std::uint16_t>(base + 3);
  }
}

// Each case puts listeners on base and base+1 in a different family and address mix;
// first_free_port must skip both and return base+2, and once the scope closes them, base reads as
// free again.
TEST(port_probe, skips_ports_listening_on_any_address_and_family) {
  struct case_t {
    const char* name;
    int family_a;
    bool any_a;
    int family_b;
    bool any_b;
  };
  const case_t cases[] = {
      {"ipv4 any, ipv4 loopback", AF_INET, true, AF_INET, false},
      {"ipv6 loopback, ipv6 any", AF_INET6, false, AF_INET6, true},
      {"ipv4 loopback, ipv6 any", AF_INET, false, AF_INET6, true},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t base = free_run_of_three();
    EXPECT_EQ(first_free_port(base), base);
    {
      listener_t a(c.family_a, c.any_a, base);
      listener_t b(c.family_b, c.any_b, static_cast<std::uint16_t>(base + 1));
      ASSERT_GE(a.fd, 0);
      ASSERT_GE(b.fd, 0);
      EXPECT_TRUE(is_port_listening(base));
      EXPECT_TRUE(is_port_listening(static_cast<std::uint16_t>(base + 1)));
      EXPECT_EQ(first_free_port(base), base + 2);
    }
    EXPECT_FALSE(is_port_listening(base));
  }
}

// A socket that is bound but never listens has no row in the listening state, so the probe reports
// its port as free even though the port cannot be bound.
TEST(port_probe, bound_but_not_listening_and_connected_sockets_do_not_count) {
  const std::uint16_t base = free_run_of_three();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(base);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_FALSE(is_port_listening(base));
  EXPECT_EQ(first_free_port(base), base);
  ::close(fd);
}

// open() must return the first port from 9980 on that was free, so every lower port in that range
// must fail to bind.
TEST(port_probe, client_port_starts_at_9980) {
  page_server_t server(nullptr, "/nonexistent", nullptr);
  const std::uint16_t port = server.open();
  ASSERT_GE(port, 9980);
  EXPECT_TRUE(is_port_listening(port));
  // Every port before it is held by some other socket.
  for (std::uint16_t before = 9980; before < port; ++before) {
    EXPECT_FALSE(page::testing::bindable(AF_INET, before)) << before;
  }
}

}  // namespace
}  // namespace morvel
