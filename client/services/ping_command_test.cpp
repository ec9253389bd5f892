// Reading the ping command's parameter and the shape of its result.
#include "client/services/ping_command.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client/bridge/json_text.h"

namespace morvel {
namespace {

// Parses test input, failing the test (but still returning a value) when the text is not JSON.
Json::Value parse(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(parse_json(text, v)) << text;
  return v;
}

TEST(PingCommand, TryCounts) {
  // Each pair is a parameter text and the expected number of tries. The last case shows that a
  // parameter which is not an object reads as absent, giving one probe.
  const std::vector<std::pair<const char*, unsigned>> cases = {
      {R"({})", 1},
      {R"({"tryCnts":null})", 1},
      {R"({"tryCnts":0})", 1},
      {R"({"tryCnts":false})", 1},
      {R"({"tryCnts":true})", 1},
      {R"({"tryCnts":3})", 3},
      {R"({"tryCnts":3.9})", 3},
      {R"({"tryCnts":0.5})", 1},
      {R"({"tryCnts":-1})", 2},
      {R"({"tryCnts":-0.5})", 2},
      {R"({"tryCnts":"3"})", 2},
      {R"({"tryCnts":[3]})", 2},
      {R"({"tryCnts":{"n":3}})", 2},
      {R"({"tryCnts":4294967296})", 2},
      {R"([1,2])", 1},
  };
  for (const auto& [text, tries] : cases) EXPECT_EQ(read_try_count(parse(text)), tries) << text;
}

TEST(PingCommand, AddressesAreADistinctSetInBytewiseOrder) {
  using set_t = std::set<std::string>;
  const std::vector<std::pair<const char*, set_t>> cases = {
      {R"({"ips":["127.0.0.9","127.0.0.10","127.0.0.9"]})", {"127.0.0.10", "127.0.0.9"}},
      {R"({"ips":[null,true,false,"x"]})", {"", "false", "true", "x"}},
      {R"({"ips":[12,1.5,[1],{"a":1},"12"]})", {"1.5", "12"}},
      {R"({"ips":[]})", {}},
      {R"({})", {}},
      {R"({"ips":null})", {}},
      {R"({"ips":"127.0.0.1"})", {}},
      {R"({"ips":7})", {}},
      {R"({"ips":{"a":"127.0.0.1"}})", {}},
      {R"("text")", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_addresses(parse(text)), expected) << text;
  const set_t ordered = read_addresses(parse(R"({"ips":["127.0.0.9","127.0.0.10"]})"));
  EXPECT_EQ(*ordered.begin(), "127.0.0.10");
}

TEST(PingCommand, RepliesWithoutAddresses) {
  task::ThreadPool pool(2);
  std::vector<std::string> lines;
  const logger::log_func_t log = [&lines](logger::level_t level, const std::string& m) {
    if (level == logger::level_t::debug) lines.push_back(m);
  };
  // Empty text and broken JSON both fail to parse and give the failure reply.
  EXPECT_EQ(run_ping("ping", "{not json", pool, log), R"({"code":-1,"data":"","msg":""})");
  EXPECT_EQ(run_ping("ping", "", pool, log), R"({"code":-1,"data":"","msg":""})");
  // No addresses means no probes, so the reply carries null for ips and the command name as type.
  EXPECT_EQ(run_ping("ping", R"({"ips":[]})", pool, log), R"({"code":0,"data":{"ips":null,"type":"ping"},"msg":""})");
  EXPECT_EQ(run_ping("s_ping", R"({"tryCnts":2})", pool, log),
            R"({"code":0,"data":{"ips":null,"type":"s_ping"},"msg":""})");
  EXPECT_EQ(run_ping("ping", R"({"ips":{"x":1}})", pool, log),
            R"({"code":0,"data":{"ips":null,"type":"ping"},"msg":""})");
  // Each of the five run_ping calls logs exactly one debug line, failures included.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], R"(本次ping结果：{"code":-1,"data":"","msg":""})");
  // The push hands the reply over as a string.
  EXPECT_EQ(ping_push(R"({"code":0,"data":"","msg":""})"),
            R"({"content":"{\"code\":0,\"data\":\"\",\"msg\":\"\"}","wnd_id":"main"})");
}

TEST(PingCommand, StoppedPoolDoesNotEndTheLane) {
  task::ThreadPool pool(1);
  // With the pool stopped before the call, run_ping answers the failure reply instead of letting
  // an exception reach its caller.
  pool.stop();
  EXPECT_EQ(run_ping("ping", R"({"ips":["127.0.0.1"]})", pool, logger::null_log()),
            R"({"code":-1,"data":"","msg":""})");
}

TEST(PingCommand, EndlessTriesGiveUpWhenCancelled) {
  // A page may ask for 4294967295 probes; stopping the client must not wait for them.
  task::ThreadPool pool(2);
  // Handed to every probe through options; setting it lets the running probes stop early.
  std::atomic<bool> cancel{false};
  netdiag::probe_options_t options;
  options.cancel = &cancel;
  std::string result;
  std::thread lane([&] {
    result = run_ping("ping", R"({"tryCnts":4294967295,"ips":["127.0.0.1","127.0.0.2"]})", pool,
                     logger::null_log(), options);
  });
  // The pause lets the probes start first, so cancellation stops probes that are already running.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  cancel = true;
  lane.join();
  // Cancelled probes still give one entry each, both reporting 4294967295 as take_up_time.
  EXPECT_EQ(result,
            R"({"code":0,"data":{"ips":[{"ip":"127.0.0.1","take_up_time":4294967295},)"
            R"({"ip":"127.0.0.2","take_up_time":4294967295}],"type":"ping"},"msg":""})");
}

}  // namespace
}  // namespace morvel
