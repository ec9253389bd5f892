// The helper's rule on a table of sockets: only ends that are local and
// owned by the helper's user are reported, answers are reused for a while
// and asked again after, and a flood of made-up endpoints stays bounded.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "client/netdiag/capture/owner_filter.h"

namespace morvel::netdiag {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t me = 1000;
constexpr std::uint32_t other = 1001;

std::uint32_t ip4(const char* text) { return ::inet_addr(text); }

struct sockets_t {
  std::map<std::tuple<std::uint8_t, std::uint32_t, std::uint16_t, std::uint32_t, std::uint16_t>, std::uint32_t> owners;
  int asked = 0;
  std::optional<std::uint32_t> operator()(const endpoint_pair_t& p) {
    ++asked;
    const auto it = owners.find({p.protocol, p.local_address, p.local_port, p.remote_address, p.remote_port});
    if (it == owners.end()) return std::nullopt;
    return it->second;
  }
};

ip_packet_t packet(std::uint8_t protocol, const char* from, std::uint16_t from_port, const char* to,
                   std::uint16_t to_port, std::uint32_t bytes) {
  return {protocol, ip4(from), ip4(to), from_port, to_port, bytes};
}

TEST(OwnerFilter, OnlyLocalEndsOfTheUsersSockets) {
  auto sockets = std::make_shared<sockets_t>();
  sockets->owners = {
      {{6, ip4("127.0.0.1"), 5000, ip4("127.0.0.1"), 80}, me},      // mine, talking to another user's server
      {{6, ip4("127.0.0.1"), 80, ip4("127.0.0.1"), 5000}, other},
      {{6, ip4("10.1.1.5"), 6000, ip4("10.9.9.9"), 443}, me},       // mine, to the network
      {{6, ip4("10.1.1.5"), 6001, ip4("10.9.9.9"), 443}, other},    // another user's
      {{17, ip4("127.0.0.1"), 7000, ip4("127.0.0.1"), 7001}, me},   // both ends mine
      {{17, ip4("127.0.0.1"), 7001, ip4("127.0.0.1"), 7000}, me},
  };
  owner_filter_t filter(me, [sockets](const endpoint_pair_t& p) { return (*sockets)(p); });
  const std::vector<std::uint32_t> local = {ip4("127.0.0.1"), ip4("10.1.1.5")};
  const auto now = owner_filter_t::clock_t::now();
  const auto judge = [&](const ip_packet_t& p) {
    std::vector<report_record_t> out;
    filter.judge(p, local, now, out);
    return out;
  };
  struct case_t {
    const char* what;
    ip_packet_t packet;
    std::vector<report_record_t> expected;
  };
  const std::vector<case_t> cases = {
      {"mine to another user's server: my end only", packet(6, "127.0.0.1", 5000, "127.0.0.1", 80, 10),
       {{6, true, ip4("127.0.0.1"), 5000, ip4("127.0.0.1"), 80, 10}}},
      {"the server's answer: received by my end only", packet(6, "127.0.0.1", 80, "127.0.0.1", 5000, 20),
       {{6, false, ip4("127.0.0.1"), 5000, ip4("127.0.0.1"), 80, 20}}},
      {"mine to the network", packet(6, "10.1.1.5", 6000, "10.9.9.9", 443, 30),
       {{6, true, ip4("10.1.1.5"), 6000, ip4("10.9.9.9"), 443, 30}}},
      {"from the network to mine", packet(6, "10.9.9.9", 443, "10.1.1.5", 6000, 40),
       {{6, false, ip4("10.1.1.5"), 6000, ip4("10.9.9.9"), 443, 40}}},
      {"another user's connection", packet(6, "10.1.1.5", 6001, "10.9.9.9", 443, 50), {}},
      {"another user's, inbound", packet(6, "10.9.9.9", 443, "10.1.1.5", 6001, 50), {}},
      {"no socket at all", packet(6, "10.9.9.9", 1, "10.1.1.5", 2, 50), {}},
      {"both ends mine: sent, then received", packet(17, "127.0.0.1", 7000, "127.0.0.1", 7001, 60),
       {{17, true, ip4("127.0.0.1"), 7000, ip4("127.0.0.1"), 7001, 60},
        {17, false, ip4("127.0.0.1"), 7001, ip4("127.0.0.1"), 7000, 60}}},
      // A machine that is not ours: its sockets are never asked about.
      {"passing through", packet(6, "10.9.9.9", 443, "10.8.8.8", 6000, 70), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(judge(c.packet), c.expected) << c.what;
}

TEST(OwnerFilter, AnswersAreReusedForAWhileThenAskedAgain) {
  auto sockets = std::make_shared<sockets_t>();
  const std::tuple<std::uint8_t, std::uint32_t, std::uint16_t, std::uint32_t, std::uint16_t> key{
      17, ip4("127.0.0.1"), 7000, ip4("127.0.0.1"), 53};
  sockets->owners[key] = me;
  owner_filter_t filter(me, [sockets](const endpoint_pair_t& p) { return (*sockets)(p); }, {1000ms, 1024});
  const endpoint_pair_t pair{17, ip4("127.0.0.1"), 7000, ip4("127.0.0.1"), 53};
  auto t = owner_filter_t::clock_t::now();
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(filter.owned(pair, t + std::chrono::milliseconds(i)));
  EXPECT_EQ(sockets->asked, 1);
  // My socket closed and another user took its port: seen at the next question.
  sockets->owners[key] = other;
  EXPECT_TRUE(filter.owned(pair, t + 999ms));
  EXPECT_FALSE(filter.owned(pair, t + 1000ms));
  EXPECT_EQ(sockets->asked, 2);
  // A socket not there yet is asked about again too.
  sockets->owners[key] = me;
  EXPECT_FALSE(filter.owned(pair, t + 1500ms));
  EXPECT_TRUE(filter.owned(pair, t + 2000ms));
}

TEST(OwnerFilter, AFloodOfMadeUpEndpointsStaysBounded) {
  auto sockets = std::make_shared<sockets_t>();
  sockets->owners[{6, ip4("127.0.0.1"), 5000, ip4("127.0.0.1"), 80}] = me;
  owner_filter_t filter(me, [sockets](const endpoint_pair_t& p) { return (*sockets)(p); }, {1000ms, 64});
  const auto now = owner_filter_t::clock_t::now();
  for (std::uint32_t i = 0; i < 10000; ++i) {
    EXPECT_FALSE(filter.owned({6, ip4("127.0.0.1"), static_cast<std::uint16_t>(i), ip4("10.0.0.1"), 1}, now));
    ASSERT_LE(filter.answers(), 64u);
  }
  // Still right for a real socket after the flood.
  EXPECT_TRUE(filter.owned({6, ip4("127.0.0.1"), 5000, ip4("127.0.0.1"), 80}, now));
  EXPECT_EQ(filter.lookups(), 10001u);
}

}  // namespace
}  // namespace morvel::netdiag
