// The packet counter's arithmetic on real header bytes, the parsing of the
// kernel's connection tables, the monitor's updates, rates and pruning
// driven step by step, and the capture helper's side in the client: missing,
// hostile or without the right to capture.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <mutex>
#include <filesystem>
#include <cstring>
#include <thread>

#include "client/netdiag/conn_table.h"
#include "client/netdiag/flow_table.h"
#include "client/netdiag/net_flow.h"
#include "client/netdiag/capture_helper.h"
#include "client/netdiag/testing/netns.h"
#include "common/sys/process.h"
#include "common/task/timing_task.h"

namespace morvel::netdiag {
namespace {

// inet_addr returns network order, the order flow_key_t and the header bytes use, so the result
// goes straight into keys and packets.
std::uint32_t ip4(const char* text) { return ::inet_addr(text); }

// An IPv4 header of 20 bytes followed by the two ports.
std::vector<std::uint8_t> packet(std::uint8_t protocol, const char* from, std::uint16_t from_port, const char* to,
                                 std::uint16_t to_port, std::uint16_t total, std::uint16_t fragment = 0) {
  // Byte 0 is version and header length (0x45 is IPv4 with a 20-byte header), 2-3 the total
  // length, 6-7 flags and fragment offset, 9 the protocol, 12-19 the addresses; multi-byte numbers
  // go high byte first.
  std::vector<std::uint8_t> p(24, 0);
  p[0] = 0x45;
  p[2] = static_cast<std::uint8_t>(total >> 8);
  p[3] = static_cast<std::uint8_t>(total);
  p[6] = static_cast<std::uint8_t>(fragment >> 8);
  p[7] = static_cast<std::uint8_t>(fragment);
  p[9] = protocol;
  const std::uint32_t s = ip4(from), d = ip4(to);
  // The addresses are already in network order, so they are copied as stored instead of being
  // split byte by byte like the ports.
  std::memcpy(&p[12], &s, 4);
  std::memcpy(&p[16], &d, 4);
  p[20] = static_cast<std::uint8_t>(from_port >> 8);
  p[21] = static_cast<std::uint8_t>(from_port);
  p[22] = static_cast<std::uint8_t>(to_port >> 8);
  p[23] = static_cast<std::uint8_t>(to_port);
  return p;
}

const std::vector<std::uint32_t> local = {ip4("127.0.0.1"), ip4("10.1.1.5")};

void feed(flow_table_t& t, const std::vector<std::uint8_t>& p, int times = 1) {
  for (int i = 0; i < times; ++i) t.add_packet(p.data(), p.size(), local);
}

flow_counts_t counts(flow_table_t& t, std::uint8_t protocol, const char* la, std::uint16_t lp, const char* ra,
                     std::uint16_t rp) {
  flow_key_t key{protocol, ip4(la), ip4(ra), lp, rp};
  // A missing flow yields all-ones counts, which no expected count here equals, so a failed lookup
  // shows up as a wrong value.
  return t.lookup_flow(key).value_or(flow_counts_t{0xFFFFFFFF, 0xFFFFFFFF});
}

TEST(FlowTable, HeaderArithmetic) {
  flow_table_t t;
  // TCP: the first packet opens the flow uncounted; then total - 40 each.
  feed(t, packet(6, "10.1.1.5", 4000, "10.9.9.9", 443, 80), 26);
  EXPECT_EQ(counts(t, 6, "10.1.1.5", 4000, "10.9.9.9", 443).sent, 1000u);  // 25 x 40
  // The reply has a local destination and lands on the same flow as received: 100 - 40 = 60.
  feed(t, packet(6, "10.9.9.9", 443, "10.1.1.5", 4000, 100));
  EXPECT_EQ(counts(t, 6, "10.1.1.5", 4000, "10.9.9.9", 443).received, 60u);
  // UDP: total - 28, the remote side follows the last packet.
  feed(t, packet(17, "10.1.1.5", 5000, "10.9.9.9", 53, 100), 2);
  feed(t, packet(17, "10.8.8.8", 99, "10.1.1.5", 5000, 50));
  // Zero local address and remote side: a UDP lookup matches by port and fills in the remote side.
  // The first packet opened the flow, the second counted 100 - 28 = 72 sent, and the third, from
  // another peer, counted 50 - 28 = 22 received and moved the remote side to that peer.
  flow_key_t udp{17, 0, 0, 5000, 0};
  const auto u = t.lookup_flow(udp);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->sent, 72u);
  EXPECT_EQ(u->received, 22u);
  EXPECT_EQ(udp.remote_address, ip4("10.8.8.8"));
  EXPECT_EQ(udp.remote_port, 99);
  // Between two local addresses: sent by one end, received by the other.
  feed(t, packet(6, "127.0.0.1", 7000, "127.0.0.1", 8000, 140), 3);
  // Each of the three packets reaches both local ends; each end's flow is opened by the first, so
  // two packets of 140 - 40 = 100 give 200 on each side.
  EXPECT_EQ(counts(t, 6, "127.0.0.1", 7000, "127.0.0.1", 8000).sent, 200u);
  EXPECT_EQ(counts(t, 6, "127.0.0.1", 8000, "127.0.0.1", 7000).received, 200u);
  EXPECT_EQ(counts(t, 6, "127.0.0.1", 8000, "127.0.0.1", 7000).sent, 0u);
  // Kept so the ignored packets below can be shown to add no flow.
  const std::size_t flows = t.size();
  // Ignored: no local address, another protocol, a later fragment, an IPv6 packet.
  feed(t, packet(6, "10.2.2.2", 1, "10.3.3.3", 2, 100), 2);
  feed(t, packet(1, "10.1.1.5", 0, "10.9.9.9", 0, 100), 2);
  feed(t, packet(6, "10.9.9.9", 443, "10.1.1.5", 4000, 1500, 185), 2);
  auto v6 = packet(6, "10.9.9.9", 443, "10.1.1.5", 4000, 100);
  v6[0] = 0x60;
  feed(t, v6);
  EXPECT_EQ(t.size(), flows);
  EXPECT_EQ(counts(t, 6, "10.1.1.5", 4000, "10.9.9.9", 443).received, 60u);
  // A total below the headers counts nothing instead of 4 GB.
  feed(t, packet(6, "10.9.9.9", 443, "10.1.1.5", 4000, 20));
  EXPECT_EQ(counts(t, 6, "10.1.1.5", 4000, "10.9.9.9", 443).received, 60u);
}

TEST(FlowTable, RemoveAndExpire) {
  flow_table_t t;
  using clock = flow_table_t::clock_t;
  const auto start = clock::now();
  // Two flows that differ only in local port, the second first seen fifty seconds after the first.
  const auto a = packet(6, "10.1.1.5", 4000, "10.9.9.9", 443, 80);
  const auto b = packet(6, "10.1.1.5", 4001, "10.9.9.9", 443, 80);
  t.add_packet(a.data(), a.size(), local, start);
  t.add_packet(b.data(), b.size(), local, start + std::chrono::seconds(50));
  t.remove_flow({6, ip4("10.1.1.5"), ip4("10.9.9.9"), 0, 443});  // a zero: nothing removed
  EXPECT_EQ(t.size(), 2u);
  // Only a was last seen before start + 30 s, so one record goes and b stays.
  EXPECT_EQ(t.expire_unseen(start + std::chrono::seconds(30)), 1u);
  EXPECT_EQ(t.size(), 1u);
  // With every field non-zero, the TCP flow equal in all five values is erased.
  t.remove_flow({6, ip4("10.1.1.5"), ip4("10.9.9.9"), 4001, 443});
  EXPECT_EQ(t.size(), 0u);
}

TEST(FlowTable, BoundedAgainstAFloodOfMadeUpFlows) {
  flow_table_t t;
  // Created before the flood, so it is among the records still present once the limit is reached.
  feed(t, packet(6, "10.1.1.5", 4000, "10.9.9.9", 443, 80));
  for (std::uint32_t i = 0; i < flow_table_t::max_flows + 1000; ++i) {
    // Each i gives a distinct key: the remote port takes the low 16 bits, the local port the
    // higher ones (0 to 4 here). With one flow already present, max_flows - 1 are added and the
    // rest refused.
    auto p = packet(6, "10.9.9.9", static_cast<std::uint16_t>(i), "10.1.1.5", static_cast<std::uint16_t>(i >> 16), 80);
    t.add_packet(p.data(), p.size(), local);
  }
  EXPECT_EQ(t.size(), flow_table_t::max_flows);
  // Flows already known go on counting.
  feed(t, packet(6, "10.1.1.5", 4000, "10.9.9.9", 443, 80));
  // The earlier feed only opened this flow, so this packet alone counts: 80 - 40 = 40.
  EXPECT_EQ(counts(t, 6, "10.1.1.5", 4000, "10.9.9.9", 443).sent, 40u);
}

TEST(ConnTable, ParsesTheKernelTables) {
  const std::string tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1111 1 0 100 0 0 10 0\n"
      "   1: 0100007F:A000 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 2222 1 0 20 4 30 10 -1\n"
      "   2: 0100007F:A002 0100007F:1F90 06 00000000:00000000 03:00000AAA 00000000     0        0 0 3 0\n"
      "   3: garbage\n";
  const auto rows = parse_proc_net(tcp, false);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].local_address, ip4("127.0.0.1"));
  EXPECT_EQ(rows[0].local_port, 8080);
  EXPECT_EQ(rows[0].state, 2);  // listen
  EXPECT_EQ(rows[1].state, 5);  // established
  EXPECT_EQ(rows[1].remote_port, 8080);
  EXPECT_EQ(rows[1].inode, 2222u);
  EXPECT_EQ(rows[2].state, tcp_state_time_wait);
  // The first row holds IPv4-mapped addresses and is read as an IPv4 connection; the second is ::1
  // and is dropped.
  const std::string tcp6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0000000000000000FFFF00000100007F:1F90 0000000000000000FFFF00000500000A:0050 01 00000000:00000000 "
      "00:00000000 00000000  1000        0 3333 1 0\n"
      "   1: 00000000000000000000000001000000:1F91 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000  1000        0 4444 1 0\n";
  const auto rows6 = parse_proc_net(tcp6, true);
  ASSERT_EQ(rows6.size(), 1u);  // ::1 is no IPv4 connection
  EXPECT_EQ(rows6[0].local_address, ip4("127.0.0.1"));
  EXPECT_EQ(rows6[0].remote_address, ip4("10.0.0.5"));
  EXPECT_EQ(rows6[0].remote_port, 80);
}

// The monitor's steps, with this test process standing in for the watched one.
class Monitor : public ::testing::Test {
 protected:
  // The log function collects every line so the tests can check what the monitor reports.
  Monitor() : timing_(logger::null_log()), monitor_(log(), timing_, {"not-polled"}) {}
  logger::log_func_t log() {
    return [this](logger::level_t, const std::string& m) { lines_.push_back(m); };
  }
  // The default pid is this test process, so the connection belongs to a process named self_.
  conn_info_t tcp(std::uint16_t local_port, std::uint32_t pid = static_cast<std::uint32_t>(::getpid())) {
    return {6, 5, ip4("10.1.1.5"), ip4("10.9.9.9"), local_port, 443, pid, 0};
  }
  // This test process's own name, watched in the tests, so connections given its pid are
  // attributed to a watched name.
  const std::string self_ = process_name(static_cast<std::uint32_t>(::getpid())).value_or("?");
  std::vector<std::string> lines_;
  task::timing_task_t timing_;
  net_flow_t monitor_;
};

TEST_F(Monitor, RatesFromTheGrowthBetweenPolls) {
  float up = -1, down = -1;
  // Before watch, the name is unknown: get_rates returns false and leaves the outputs as they
  // were.
  EXPECT_FALSE(monitor_.get_rates(self_, up, down));
  EXPECT_EQ(up, -1);
  monitor_.watch(self_);
  // A repeated watch still leaves the name reported, with zero rates before any traffic.
  monitor_.watch(self_);
  ASSERT_TRUE(monitor_.get_rates(self_, up, down));
  EXPECT_EQ(up, 0);
  EXPECT_EQ(down, 0);

  flow_table_t& flows = monitor_.flows();
  // Eleven packets of 80: the first opens the flow, the other ten count 40 each.
  feed(flows, packet(6, "10.1.1.5", 4000, "10.9.9.9", 443, 80), 11);  // 400 counted
  monitor_.tcp_update(tcp(4000));  // first sighting: contributes 0
  monitor_.compute_rates();
  monitor_.get_rates(self_, up, down);
  EXPECT_EQ(up, 0);

  feed(flows, packet(6, "10.1.1.5", 4000, "10.9.9.9", 443, 80), 25);   // 1000 more
  feed(flows, packet(6, "10.9.9.9", 443, "10.1.1.5", 4000, 540), 1);  // 500 received
  // This report sees 1000 more sent and 500 received since the baseline; the rates of 200 and 100
  // bytes/s divide both growths by the same 5.
  monitor_.tcp_update(tcp(4000));
  monitor_.compute_rates();
  monitor_.get_rates(self_, up, down);
  EXPECT_FLOAT_EQ(up, 200.0f);
  EXPECT_FLOAT_EQ(down, 100.0f);
  EXPECT_EQ(lines_.back(), "the process[" + self_ + "]:up= 200.00 bytes/s,down= 100.00 bytes/s");

  // A connection not reported again keeps its last growth in the sums.
  monitor_.compute_rates();
  monitor_.get_rates(self_, up, down);
  EXPECT_FLOAT_EQ(up, 200.0f);

  // UDP: matched by local endpoint, the remote side follows the flow.
  feed(flows, packet(17, "10.1.1.5", 5000, "10.9.9.9", 53, 128), 1);
  // Reported with remote side zero; the flow opened by the 128-byte packet has counted nothing, so
  // this sets a baseline of 0.
  monitor_.udp_update({17, 0, ip4("10.1.1.5"), 0, 5000, 0, static_cast<std::uint32_t>(::getpid()), 0});
  feed(flows, packet(17, "10.1.1.5", 5000, "10.7.7.7", 54, 128), 5);  // 500 counted
  monitor_.udp_update({17, 0, ip4("10.1.1.5"), 0, 5000, 0, static_cast<std::uint32_t>(::getpid()), 0});
  const auto entries = monitor_.entries(self_);
  // One TCP and one UDP entry for this process.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries.back().protocol, "UDP");
  EXPECT_EQ(entries.back().remote_address, "10.7.7.7");
  EXPECT_EQ(entries.back().remote_port, 54);
  EXPECT_EQ(entries.back().sent_delta, 500u);
}

TEST_F(Monitor, ProcessesNotWatchedGetNothing) {
  monitor_.watch("someone else");
  // Traffic and two reports for this process's connection while only another name is watched.
  feed(monitor_.flows(), packet(6, "10.1.1.5", 4000, "10.9.9.9", 443, 80), 5);
  monitor_.tcp_update(tcp(4000));
  monitor_.tcp_update(tcp(4000));
  monitor_.compute_rates();
  EXPECT_TRUE(monitor_.entries(self_).empty());
  float up = -1, down = -1;
  EXPECT_FALSE(monitor_.get_rates(self_, up, down));
  // Nothing is logged for a process whose name is not watched.
  EXPECT_TRUE(lines_.empty());
}

TEST_F(Monitor, PruneDropsEntriesOfEndedProcessesAndTheirFlows) {
  monitor_.watch(self_);
  // A process of the same executable that ends: its entry goes, with its flow.
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  // Local port 4001 belongs to the child, 4000 to this process.
  feed(monitor_.flows(), packet(6, "10.1.1.5", 4001, "10.9.9.9", 443, 80), 2);
  feed(monitor_.flows(), packet(6, "10.1.1.5", 4000, "10.9.9.9", 443, 80), 2);
  monitor_.tcp_update(tcp(4001, static_cast<std::uint32_t>(child)));
  monitor_.tcp_update(tcp(4000));
  ASSERT_EQ(monitor_.entries(self_).size(), 2u);
  EXPECT_EQ(monitor_.prune(), 2 * task::ticks_per_second);
  // With both processes alive, prune keeps both entries.
  EXPECT_EQ(monitor_.entries(self_).size(), 2u);  // both alive and fresh
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Once the child is killed and reaped, prune drops its entry and removes its flow from the
  // table, keeping those of this process.
  monitor_.prune();
  const auto left = monitor_.entries(self_);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.front().local_port, 4000);
  flow_key_t gone{6, ip4("10.1.1.5"), ip4("10.9.9.9"), 4001, 443};
  EXPECT_FALSE(monitor_.flows().lookup_flow(gone));
  flow_key_t kept{6, ip4("10.1.1.5"), ip4("10.9.9.9"), 4000, 443};
  EXPECT_TRUE(monitor_.flows().lookup_flow(kept));
}

TEST_F(Monitor, AFlowThatExpiredOrStartedOverCountsNothingForThatInterval) {
  monitor_.watch(self_);
  flow_table_t& flows = monitor_.flows();
  // Runs compute_rates, then returns the up and down rates of self_.
  const auto rates = [&] {
    float up = -1, down = -1;
    monitor_.compute_rates();
    monitor_.get_rates(self_, up, down);
    return std::pair(up, down);
  };
  // The same numbers as above: 400 sent as the baseline, then 1000 sent and 500 received give 200
  // and 100.
  feed(flows, packet(6, "10.1.1.5", 4000, "10.9.9.9", 443, 80), 11);
  monitor_.tcp_update(tcp(4000));
  feed(flows, packet(6, "10.1.1.5", 4000, "10.9.9.9", 443, 80), 25);
  feed(flows, packet(6, "10.9.9.9", 443, "10.1.1.5", 4000, 540), 1);
  monitor_.tcp_update(tcp(4000));
  EXPECT_EQ(rates(), std::pair(200.0f, 100.0f));

  // The minute rule drops the idle flow while the connection is still listed.
  ASSERT_EQ(flows.expire_unseen(flow_table_t::clock_t::now() + std::chrono::seconds(1)), 1u);
  monitor_.tcp_update(tcp(4000));
  // The connection is still reported, but its flow is gone: nothing counts and the entry's sent
  // drops to 0.
  EXPECT_EQ(rates(), std::pair(0.0f, 0.0f));
  EXPECT_EQ(monitor_.entries(self_).front().sent, 0u);

  // Its traffic comes back as a new flow and counts from the new baseline;
  // a flow that starts over below the old counts also counts nothing.
  feed(flows, packet(6, "10.1.1.5", 4000, "10.9.9.9", 443, 80), 6);  // 200 counted
  monitor_.tcp_update(tcp(4000));
  // Six packets: the first opens the new flow, five count 40 each, so 200 over a baseline of 0
  // gives 40 bytes/s.
  EXPECT_EQ(rates(), std::pair(40.0f, 0.0f));
  // Every field is non-zero, so the flow is removed; the next packets start a fresh flow whose 80
  // sent is below the 200 counted before.
  flows.remove_flow({6, ip4("10.1.1.5"), ip4("10.9.9.9"), 4000, 443});
  feed(flows, packet(6, "10.1.1.5", 4000, "10.9.9.9", 443, 80), 3);  // 80 counted
  feed(flows, packet(6, "10.9.9.9", 443, "10.1.1.5", 4000, 540), 1);  // 500 received
  monitor_.tcp_update(tcp(4000));
  // Counts that fell give no rate for this interval, while the entry still takes the new received
  // total of 500.
  EXPECT_EQ(rates(), std::pair(0.0f, 0.0f));
  EXPECT_EQ(monitor_.entries(self_).front().received, 500u);
}

TEST_F(Monitor, StartsAndStopsPromptlyWithoutTheProcess) {
  timing_.start();
  monitor_.watch("not-polled");
  const auto begin = std::chrono::steady_clock::now();
  // Starting succeeds even though no process of the watched name runs, and the name's rates read
  // zero.
  EXPECT_TRUE(monitor_.start());
  float up = -1, down = -1;
  EXPECT_TRUE(monitor_.get_rates("not-polled", up, down));
  EXPECT_EQ(up, 0);
  EXPECT_EQ(down, 0);
  monitor_.stop();  // wakes the sleeping poller and the capture
  // The whole start and stop must finish within two seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
  EXPECT_EQ(lines_.front(), "net_flow start...");
  EXPECT_EQ(lines_.back(), "net_flow stop");
  // Called a second time to check that stopping twice goes through.
  monitor_.stop();
}

TEST(ConnectionPoller, LooksAgainWhenToldInsteadOfWaitingItsInterval) {
  // A program of a name of its own that starts after the poller's first look.
  char folder[] = "/tmp/orbin-look-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string program = std::string(folder) + "/orbin-looked-for";
  // A copy, not a link: the name looked for is the program file's own.
  std::error_code copied;
  ASSERT_TRUE(std::filesystem::copy_file("/bin/sleep", program, copied)) << copied.message();
  // The poller gets the copy's file name; watched_pid stays 0 until a process of that name is
  // found.
  connection_poller_t poller({"orbin-looked-for", std::chrono::seconds(5), std::chrono::hours(1)});
  poller.start();
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl(program.c_str(), "orbin-looked-for", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  // Asked again until it answers: the first request may come before the exec.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // look_now is repeated every 20 ms until the pid appears or 30 seconds pass.
  while (poller.watched_pid() == 0 && std::chrono::steady_clock::now() < end) {
    poller.look_now();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The pid found is the child's, matched by the copied program's own file name.
  EXPECT_EQ(poller.watched_pid(), static_cast<std::uint32_t>(child));
  poller.stop();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::unlink(program.c_str());
  ::rmdir(folder);
}

// The capture helper's side in the client, against stand-in helpers that
// say what a broken or hostile one could say.
class CaptureHelper : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder, which the destructor removes with everything in it.
  CaptureHelper() {
    char folder[] = "/tmp/orbin-capture-XXXXXX";
    EXPECT_NE(::mkdtemp(folder), nullptr);
    dir_ = folder;
  }
  ~CaptureHelper() override { std::filesystem::remove_all(dir_); }

  // A helper that runs the shell script (its environment is empty: no PATH).
  std::string helper(const std::string& script) {
    // count_ gives each script a new file name in the folder.
    const std::string path = dir_ + "/helper-" + std::to_string(++count_);
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fprintf(f, "#!/bin/sh\n%s\n", script.c_str());
    std::fclose(f);
    ::chmod(path.c_str(), 0755);
    return path;
  }
  logger::log_func_t log() {
    return [this](logger::level_t, const std::string& m) {
      // Logging and reading share mutex_, so the log function may be called while a test reads
      // lines().
      std::lock_guard lock(mutex_);
      lines_.push_back(m);
    };
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool logged(const std::string& part) {
    const auto all = lines();
    return std::any_of(all.begin(), all.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
  static bool wait_for(const std::function<bool()>& ready) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ready() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Checked once more after the loop, so the result reflects the last state and not only the
    // timeout.
    return ready();
  }

  std::string dir_;
  int count_ = 0;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(CaptureHelper, WithoutAUsableHelperTheRatesStayZeroLoggedOnce) {
  struct case_t {
    const char* what;
    std::string program;
    bool starts;
    std::string logged;
  };
  // Each case has a label, the program, whether start() succeeds and a text the single log line
  // must contain; only the two scripts that actually run start successfully and fail afterwards.
  const std::vector<case_t> cases = {
      {"no helper configured", "", false, "(no capture helper)"},
      {"not beside us but looked up", "orbin_capture", false, "(capture helper path not absolute)"},
      {"missing", dir_ + "/missing", false, "missing: No such file or directory"},
      {"cannot capture", helper("printf 'E packet socket: Operation not permitted\\n'"), true,
       "(packet socket: Operation not permitted)"},
      {"ends without a word", helper("exit 0"), true, "(capture helper ended)"},
      {"not a program", dir_, false, dir_ + ": not a program"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mutex_);
      // Cleared per case so the one-line check sees only this case's output.
      lines_.clear();
    }
    // A fresh table and helper client for every case.
    flow_table_t flows;
    capture_helper_t capture(flows, log(), c.program);
    EXPECT_EQ(capture.start(), c.starts) << c.what;
    EXPECT_TRUE(wait_for([&] { return logged(c.logged); })) << c.what;
    capture.stop();
    const auto all = lines();
    // Each failure gives exactly one line, which says the rates stay 0, and the client is not left
    // capturing.
    EXPECT_EQ(all.size(), 1u) << c.what;
    EXPECT_NE(all.front().find("process rates stay 0"), std::string::npos) << c.what;
    EXPECT_FALSE(capture.capturing()) << c.what;
  }
}

TEST_F(CaptureHelper, ReportsAreCountedAndNothingElse) {
  // Records before the greeting, megabytes without a line feed, binary
  // bytes, near-misses; then one flow's two records (the first opens it).
  const std::string script =
      "printf 'T S 10.1.1.5 4001 10.9.9.9 443 100\\n'\n"
      "printf 'orbin_capture 1\\n'\n"
      "i=0; while [ $i -lt 2000 ]; do printf '%0999d' 0; i=$((i+1)); done\n"
      "printf '\\nT S 10.1.1.5 4002 10.9.9.9 443 100 x\\n\\001\\377\\000\\n'\n"
      "printf 'T S 10.1.1.5 4003 10.9.9.9 443 100000000\\nE late\\n'\n"
      "printf 'T S 10.1.1.5 4000 10.9.9.9 443 1\\nT S 10.1.1.5 4000 10.9.9.9 443 100\\n'\n"
      "printf 'U R 10.1.1.5 53 10.9.9.9 53 7\\nU R 10.1.1.5 53 10.9.9.9 53 28\\n'\n"
      "exec /bin/sleep 600";
  // The script sends a record before the greeting, 2000 × 999 zeros without a line feed, a record
  // with an extra field followed by binary bytes, a record of 100000000 bytes and an E line after
  // the greeting; only the last two pairs are expected in the table.
  flow_table_t flows;
  capture_helper_t capture(flows, log(), helper(script));
  ASSERT_TRUE(capture.start());
  // The UDP pair is written last; its first record (7) opens the flow and only the 28 is counted.
  flow_key_t udp{protocol_udp, ip4("10.1.1.5"), 0, 53, 0};
  ASSERT_TRUE(wait_for([&] {
    flow_key_t k = udp;
    const auto c = flows.lookup_flow(k);
    return c && c->received == 28;
  }));
  EXPECT_TRUE(capture.capturing());
  // Likewise for TCP: the record of 1 opens flow 4000 and the record of 100 is counted.
  EXPECT_EQ(counts(flows, 6, "10.1.1.5", 4000, "10.9.9.9", 443).sent, 100u);
  // Only these two flows exist, so none of the earlier records created one.
  EXPECT_EQ(flows.size(), 2u);
  capture.stop();  // ends the helper that would sleep on
  const auto all = lines();
  // Exactly one complaint, however many bad lines came.
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const std::string& l) { return l.find("should not have sent") != std::string::npos; }),
            1);
  EXPECT_FALSE(logged("unavailable"));
}

TEST_F(CaptureHelper, RunsOnlyWhileTheWatchedProcessRuns) {
  // The helper says where it runs, greets and stays.
  const std::string pid_file = dir_ + "/helper.pid";
  // The helper writes its pid, greets, then execs sleep, which keeps that pid.
  const std::string program = helper("echo $$ > " + pid_file + "\nprintf 'orbin_capture 1\\n'\nexec /bin/sleep 600");
  const std::string watched = dir_ + "/orbin-watched";
  std::error_code copied;
  // The watched program is a copy of sleep under a name of its own.
  ASSERT_TRUE(std::filesystem::copy_file("/bin/sleep", watched, copied)) << copied.message();
  task::timing_task_t timing(logger::null_log());
  timing.start();
  net_flow_t::options_t options{"orbin-watched", program, std::chrono::milliseconds(100), std::chrono::hours(1)};
  net_flow_t monitor(log(), timing, options);
  monitor.watch("orbin-watched");
  ASSERT_TRUE(monitor.start());
  const auto opened = [&] {
    const auto all = lines();
    return std::count_if(all.begin(), all.end(),
                         [](const std::string& l) { return l.find("traffic capture open") != std::string::npos; });
  };
  const auto helper_pid = [&] {
    std::ifstream f(pid_file);
    pid_t pid = 0;
    f >> pid;
    return pid;
  };
  const auto run_watched = [&] {
    const pid_t child = ::fork();
    if (child == 0) {
      ::execl(watched.c_str(), "orbin-watched", "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return child;
  };
  const auto end_watched = [](pid_t child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  };
  // Before any process of the watched name runs, no capture has been opened.
  EXPECT_EQ(opened(), 0) << "no helper before the watched process runs";

  for (int round = 1; round <= 2; ++round) {
    const pid_t child = run_watched();
    ASSERT_GT(child, 0);
    // Looked for at once when told, as the client tells it after a launch.
    EXPECT_TRUE(wait_for([&] {
      // look_now is called on every try until this round's capture is logged open.
      monitor.look_now();
      return opened() == round;
    })) << round;
    // Read after the open is logged; the script writes its pid before it greets.
    const pid_t running = helper_pid();
    ASSERT_GT(running, 0);
    // Removed so the next round cannot read this round's pid.
    std::filesystem::remove(pid_file);
    end_watched(child);
    // Seen gone at the next pass: the helper is ended and reaped.
    EXPECT_TRUE(wait_for([&] { return ::kill(running, 0) != 0; })) << round;
  }
  monitor.stop();
  // The second round's helper greets too, and that greeting must not be taken as a bad report.
  EXPECT_FALSE(logged("should not have sent")) << "a second helper's greeting was taken for a report";
  EXPECT_FALSE(logged("unavailable"));
}

TEST(CaptureHelperProgram, WithoutTheRightToCaptureLogsOnce) {
  // The real helper, as an ordinary user: a copy any user may run.
  const std::string program = netdiag_testing::world_runnable_copy(CAPTURE_PROGRAM_PATH);
  ASSERT_FALSE(program.empty());
  const auto run = [&program] {
    flow_table_t t;
    std::mutex mutex;
    std::vector<std::string> lines;
    capture_helper_t capture(t, [&](logger::level_t, const std::string& m) {
      std::lock_guard lock(mutex);
      lines.push_back(m);
    }, program);
    // Returns 2 when start fails, 0 for exactly one line naming the refused packet socket and the
    // zero rates, 1 otherwise.
    if (!capture.start()) return 2;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(mutex);
        if (!lines.empty()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    capture.stop();
    std::lock_guard lock(mutex);
    return lines.size() == 1 && lines[0].find("packet socket: Operation not permitted") != std::string::npos &&
                   lines[0].find("rates stay 0") != std::string::npos
               ? 0
               : 1;
  };
  // Without root, the test already runs as an ordinary user.
  if (::geteuid() != 0) {
    EXPECT_EQ(run(), 0);
  } else {
    // As root, an ordinary user's view: a child that gives up root first.
    const pid_t child = ::fork();
    if (child == 0) {
      // Groups are dropped before the user id, since after setuid the process may no longer change
      // them; any failure exits with 3.
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      ::_exit(run());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    // The child's exit status is run()'s result, so 0 means the single expected line.
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  // The copy sits in a folder of its own, which is removed whole.
  std::filesystem::remove_all(std::filesystem::path(program).parent_path());
}

}  // namespace
}  // namespace morvel::netdiag
