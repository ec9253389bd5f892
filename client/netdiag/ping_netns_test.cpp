// The probes end to end inside a private network namespace, where this test
// owns port 13080 on every loopback address and decides whether the kernel
// answers echo requests: ICMP as root and as an ordinary user, the HTTP
// fallback against responders that answer 204, answer 200, never answer, or
// are not there, the tries table, and the facade's push to "main".
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

#include "client/bridge/json_text.h"
#include "client/netdiag/testing/netns.h"
#include "client/services/base_api.h"
#include "client/services/ping_command.h"
#include "common/task/timing_task.h"
#include "tools/probe_responder/probe_responder.h"

namespace morvel {
namespace {

namespace fs = std::filesystem;
using orbin_tools::probe_responder_t;
using orbin_tools::responder_options_t;

std::string netns_error;

class PingNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!netns_error.empty()) GTEST_SKIP() << "no private network namespace: " << netns_error;
    ASSERT_TRUE(netdiag_testing::write_sysctl("net/ipv4/icmp_echo_ignore_all", "0"));
  }
  void drop_echo() { ASSERT_TRUE(netdiag_testing::write_sysctl("net/ipv4/icmp_echo_ignore_all", "1")); }

  std::unique_ptr<probe_responder_t> responder(const std::string& address, int status = 204, bool silent = false) {
    responder_options_t o;
    o.address = address;
    o.status = status;
    o.silent = silent;
    return std::make_unique<probe_responder_t>(o);
  }

  Json::Value ping(const std::string& param, const netdiag::probe_options_t& options = {}) {
    const std::string text = run_ping("ping", param, pool_, logger::null_log(), options);
    Json::Value v;
    EXPECT_TRUE(parse_json(text, v)) << text;
    return v;
  }

  task::ThreadPool pool_{4};
};

std::uint32_t time_of(const Json::Value& reply, const std::string& ip) {
  for (const auto& e : reply["data"]["ips"]) {
    if (e["ip"].asString() == ip) return e["take_up_time"].asUInt();
  }
  ADD_FAILURE() << "no entry for " << ip << " in " << write_compact(reply);
  return 0;
}

constexpr std::uint32_t failed = 4294967295u;

TEST_F(PingNetns, IcmpAnswersWithoutHttp) {
  auto server = responder("127.0.0.1");
  const Json::Value r = ping(R"({"ips":["127.0.0.1","127.0.0.2"],"tryCnts":2})");
  EXPECT_LT(time_of(r, "127.0.0.1"), 500u);
  EXPECT_LT(time_of(r, "127.0.0.2"), 500u);
  EXPECT_EQ(server->ping_requests(), 0u);  // the echo answered, HTTP was never asked
}

TEST_F(PingNetns, HttpFallbackWhenEchoIsDropped) {
  drop_echo();
  auto answers = responder("127.0.0.2");
  auto wrong_status = responder("127.0.0.3", 200);
  auto silent = responder("127.0.0.4", 204, true);
  const auto start = std::chrono::steady_clock::now();
  const Json::Value r = ping(R"({"ips":["127.0.0.5","127.0.0.4","127.0.0.3","127.0.0.2","127.0.0.2"]})");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(r["code"].asInt(), 0);
  ASSERT_EQ(r["data"]["ips"].size(), 4u);
  EXPECT_EQ(r["data"]["ips"][0]["ip"].asString(), "127.0.0.2");  // distinct, ascending
  EXPECT_LT(time_of(r, "127.0.0.2"), 2000u);
  EXPECT_EQ(answers->ping_requests(), 2u);  // set-up request, then the timed one
  EXPECT_EQ(time_of(r, "127.0.0.3"), failed);
  EXPECT_EQ(time_of(r, "127.0.0.4"), failed);
  EXPECT_EQ(time_of(r, "127.0.0.5"), failed);  // nothing listens there
  // The silent server is given up on: 500 ms of waiting for the echo, then
  // one HTTP request bounded by its limit. Without a limit this never ends.
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_EQ(silent->ping_requests(), 1u);
}

TEST_F(PingNetns, TriesTable) {
  // Without ICMP every probe is two HTTP requests, so the responder counts the probes.
  netdiag::probe_options_t no_icmp;
  no_icmp.icmp = netdiag::icmp_access_t::none;
  const std::vector<std::pair<const char*, std::uint64_t>> cases = {
      {"", 1}, {R"("tryCnts":null,)", 1}, {R"("tryCnts":0,)", 1}, {R"("tryCnts":3,)", 3},
      {R"("tryCnts":-1,)", 2}, {R"("tryCnts":"3",)", 2},
  };
  int n = 10;
  for (const auto& [member, probes] : cases) {
    const std::string address = "127.0.1." + std::to_string(n++);
    auto server = responder(address);
    const Json::Value r = ping(std::string("{") + member + R"("ips":[")" + address + R"("]})", no_icmp);
    EXPECT_NE(time_of(r, address), failed) << member;
    EXPECT_EQ(server->ping_requests(), 2 * probes) << member;
  }
}

TEST_F(PingNetns, OrdinaryUser) {
  if (!netdiag_testing::real_root()) GTEST_SKIP() << "needs root to run a helper as another user";
  const std::string probe = netdiag_testing::world_runnable_copy(PING_PROBE_PATH);
  ASSERT_FALSE(probe.empty());
  const std::vector<std::string> as_user = {"runuser", "-u", netdiag_testing::ordinary_user(), "--", probe,
                                            R"({"ips":["127.0.0.6"]})"};
  auto server = responder("127.0.0.6");

  // No raw socket and no group allowed datagram ICMP: HTTP only.
  ASSERT_TRUE(netdiag_testing::write_sysctl("net/ipv4/ping_group_range", "1\t0"));
  auto r = netdiag_testing::run(as_user);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("icmp=none\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("4294967295"), std::string::npos) << r.out;
  EXPECT_EQ(server->ping_requests(), 2u);

  // Every group may use datagram ICMP: the echo answers, HTTP is not asked.
  ASSERT_TRUE(netdiag_testing::write_sysctl("net/ipv4/ping_group_range", "0\t2147483647"));
  r = netdiag_testing::run(as_user);
  EXPECT_NE(r.out.find("icmp=datagram\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("4294967295"), std::string::npos) << r.out;
  EXPECT_EQ(server->ping_requests(), 2u);

  // Datagram ICMP that gets no answer falls back to HTTP as well.
  drop_echo();
  r = netdiag_testing::run(as_user);
  EXPECT_NE(r.out.find("icmp=datagram\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("4294967295"), std::string::npos) << r.out;
  EXPECT_EQ(server->ping_requests(), 4u);
  fs::remove_all(fs::path(probe).parent_path());
  netdiag_testing::write_sysctl("net/ipv4/ping_group_range", "1\t0");
}

TEST_F(PingNetns, FacadePushesTheResultToMain) {
  const fs::path base = fs::temp_directory_path() / ("ping-facade-" + std::to_string(::getpid()));
  fs::create_directories(base);
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> pushes;
  task::timing_task_t timing(logger::null_log());
  {
    base_api_t::options_t options;
    options.base_dir = base.string() + "/";
    options.exit_windows = [](std::uint32_t) { return false; };
    options.push_to_browser = [&](const std::string& json) {
      std::lock_guard lock(mutex);
      pushes.push_back(json);
      arrived.notify_all();
    };
    base_api_t api(logger::null_log(), timing, options);
    api.start_lanes();
    EXPECT_EQ(api.ping("s_ping", R"({"ips":["127.0.0.1"]})"), "");
    EXPECT_EQ(api.ping("ping", "not json"), "");
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] { return pushes.size() == 2; }));
    Json::Value first;
    ASSERT_TRUE(parse_json(pushes[0], first));
    EXPECT_EQ(first["wnd_id"].asString(), "main");
    Json::Value content;
    ASSERT_TRUE(parse_json(first["content"].asString(), content));
    EXPECT_EQ(content["data"]["type"].asString(), "s_ping");
    EXPECT_LT(time_of(content, "127.0.0.1"), 500u);
    // Served in arrival order on the one lane.
    EXPECT_EQ(pushes[1], R"({"content":"{\"code\":-1,\"data\":\"\",\"msg\":\"\"}","wnd_id":"main"})");
  }
  fs::remove_all(base);
}

}  // namespace
}  // namespace morvel

int main(int argc, char** argv) {
  // Before any thread exists: the namespace is the whole process's.
  morvel::netns_error = netdiag_testing::enter_private_netns();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
