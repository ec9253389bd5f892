// The echo request's bytes, the reading of replies, the sequence counter
// under concurrency, and a real echo over loopback when this process may
// open an ICMP socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "client/netdiag/echo_packet.h"
#include "client/netdiag/icmp_pinger.h"
#include "client/netdiag/ping.h"
#include "client/netdiag/ping_clock.h"

namespace morvel::netdiag {
namespace {

template <typename T>
T at(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

TEST(EchoPacket, LayoutAndChecksum) {
  const echo_request_t p = make_echo_request(0x1234, 0xBEEF, 0xA1B2C3D4);
  EXPECT_EQ(p.size(), 44u);
  EXPECT_EQ(p[0], 8);
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(at<std::uint16_t>(p.data() + 4), 0x1234);  // native order
  EXPECT_EQ(at<std::uint16_t>(p.data() + 6), 0xBEEF);
  EXPECT_EQ(at<std::uint32_t>(p.data() + 8), 0xA1B2C3D4u);
  for (std::size_t i = 12; i < 44; ++i) EXPECT_EQ(p[i], 0) << i;
  // A correct checksum makes the whole message sum to zero; so does the
  // network-order reading every receiver uses.
  EXPECT_EQ(internet_checksum(p.data(), p.size()), 0);
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < p.size(); i += 2) sum += (p[i] << 8) | p[i + 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  EXPECT_EQ(sum, 0xFFFFu);
  // RFC 1071's worked example.
  const std::uint8_t rfc[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  const std::uint16_t c = internet_checksum(rfc, sizeof rfc);
  EXPECT_EQ(static_cast<std::uint16_t>(~c), at<std::uint16_t>(std::vector<std::uint8_t>{0xdd, 0xf2}.data()));
}

// An IP header of ihl words (TTL 57), then the ICMP message.
std::vector<std::uint8_t> datagram(int ihl, std::uint8_t type, std::uint16_t id, std::uint16_t seq, std::uint32_t sent,
                                   std::size_t payload) {
  std::vector<std::uint8_t> d(static_cast<std::size_t>(ihl) * 4, 0);
  d[0] = static_cast<std::uint8_t>(0x40 | ihl);
  d[8] = 57;
  echo_request_t icmp = make_echo_request(id, seq, sent);
  icmp[0] = type;
  d.insert(d.end(), icmp.begin(), icmp.begin() + 12);
  d.resize(d.size() + payload, 0);
  return d;
}

// The bytes without the first `front` and the last `back` ones.
std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& v, std::size_t front, std::size_t back) {
  return {v.begin() + static_cast<long>(front), v.end() - static_cast<long>(back)};
}

TEST(EchoPacket, ReadsOnlyTheMatchingReply) {
  struct case_t {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool ip_header;
    bool accepted;
  };
  const std::vector<case_t> cases = {
      {"reply", datagram(5, 0, 7, 9, 1000, 32), true, true},
      {"reply after IP options", datagram(6, 0, 7, 9, 1000, 32), true, true},
      {"own request seen on loopback", datagram(5, 8, 7, 9, 1000, 32), true, false},
      {"other identifier", datagram(5, 0, 8, 9, 1000, 32), true, false},
      {"other sequence", datagram(5, 0, 7, 10, 1000, 32), true, false},
      {"cut short", slice(datagram(5, 0, 7, 9, 1000, 0), 0, 1), true, false},
      {"datagram socket, no IP header", slice(datagram(5, 0, 7, 9, 1000, 32), 20, 0), false, true},
  };
  for (const auto& c : cases) {
    const auto r = read_echo_reply(c.bytes.data(), c.bytes.size(), c.ip_header, 7, 9, 1042, 63);
    ASSERT_EQ(r.has_value(), c.accepted) << c.what;
    if (!r) continue;
    EXPECT_EQ(r->sequence, 9) << c.what;
    EXPECT_EQ(r->round_trip_ms, 42u) << c.what;
    EXPECT_EQ(r->payload_bytes, 32u) << c.what;
    EXPECT_EQ(r->ttl, c.ip_header ? 57u : 63u) << c.what;
  }
  // The clock wraps at 32 bits; a round trip across the wrap stays small.
  const auto wrap = datagram(5, 0, 7, 9, 0xFFFFFFF0u, 32);
  EXPECT_EQ(read_echo_reply(wrap.data(), wrap.size(), true, 7, 9, 0x10, 0)->round_trip_ms, 0x20u);
}

TEST(PingSequence, DistinctAcrossConcurrentWorkers) {
  constexpr int threads = 8;
  constexpr int each = 4000;  // 32000 values: no wrap within the test
  std::vector<std::vector<std::uint16_t>> taken(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&taken, t] {
      for (int i = 0; i < each; ++i) taken[t].push_back(next_ping_sequence());
    });
  }
  for (auto& w : workers) w.join();
  std::set<std::uint16_t> all;
  for (const auto& v : taken) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(threads * each));
}

TEST(PingClock, CountsMilliseconds) {
  const std::uint32_t a = ping_clock_ms();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const std::uint32_t b = ping_clock_ms();
  EXPECT_GE(b - a, 30u);
}

TEST(IcmpPinger, EchoOverLoopback) {
  icmp_pinger_t pinger;
  if (!pinger.ready()) GTEST_SKIP() << "this process may open no ICMP socket";
  if (pinger.socket_kind() == icmp_socket_t::raw) {
    EXPECT_EQ(pinger.identifier(), static_cast<std::uint16_t>(::getpid() & 0xFFFF));
  }
  // Several probes of the same process at once: each finds its own reply.
  std::vector<std::thread> workers;
  std::vector<int> ok(6, 0);
  for (int i = 0; i < 6; ++i) {
    workers.emplace_back([&ok, i] {
      icmp_pinger_t own;
      echo_reply_t reply;
      const std::string address = "127.0.0." + std::to_string(i + 1);
      if (own.echo(::inet_addr(address.c_str()), &reply)) {
        ok[i] = reply.payload_bytes == 32 && reply.ttl > 0 && reply.round_trip_ms < echo_wait_ms ? 1 : -1;
      }
    });
  }
  for (auto& w : workers) w.join();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ok[i], 1) << i;
  // The dotted parser's short forms reach the same host; send-only succeeds at once.
  echo_reply_t reply;
  EXPECT_TRUE(pinger.echo(::inet_addr("127.1"), &reply));
  EXPECT_TRUE(pinger.echo(::inet_addr("127.0.0.1"), nullptr));
  // An address text the parser refuses becomes the broadcast address: refused.
  EXPECT_FALSE(pinger.echo(::inet_addr("not an address"), &reply));
}

TEST(IcmpPinger, NoAccessMeansNotReady) {
  icmp_pinger_t pinger(icmp_access_t::none);
  EXPECT_FALSE(pinger.ready());
  echo_reply_t reply;
  EXPECT_FALSE(pinger.echo(::inet_addr("127.0.0.1"), &reply));
}

TEST(HttpPing, RefusesAddressTextsThatWouldChangeTheRequest) {
  // Nothing is sent for these: the text would pick another port, path or host.
  echo_reply_t reply;
  for (const char* text : {"", "127.0.0.1:80", "127.0.0.1/x?", "user@127.0.0.1", "127.0.0.1#", "a b",
                           "127.0.0.1\r\nX: y"}) {
    EXPECT_FALSE(http_ping(reply, 1, text)) << text;
  }
}

}  // namespace
}  // namespace morvel::netdiag
