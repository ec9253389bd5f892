/*
 * Tests the streaming-client launch end to end by putting a recorder program where the client
 * would be. It is copied into temporary version folders, started through vantor_control_t or
 * process_service_t, and its rec/run.<pid> files show the folder, arguments and whether it reached
 * the link. The fixture routes the control's log, deliveries and stored params into vectors and a
 * map guarded by one mutex, and the condition variable `changed` lets tests wait on deliveries.
 * Setting `hold` makes every delivery block, like a page that is slow to take it. TearDown calls
 * release() before stopping anything, so no delivery is left blocked on `hold`.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "client/bridge/json_text.h"
#include "client/services/process_service.h"
#include "client/services/task_lane.h"
#include "client/vantor/packet.h"
#include "client/vantor/vantor_control.h"
#include "common/sys/process.h"

namespace morvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
// Upper bound for every wait in these tests, so a missing event fails a wait instead of hanging
// the run.
constexpr auto wait_bound = 20s;

// One start of the recorder, read from a run.<pid> file: the first line is the working folder and
// the following lines are the arguments; a last line "connected" marks that it reached the link.
struct record_t {
  std::uint32_t pid = 0;
  std::string cwd;
  std::vector<std::string> args;
  bool connected = false;
};

// The streaming client's place is taken by a program that records how it was
// started; its name is unique to this test run so nothing else of that name
// is ever stopped.
class LaunchTest : public ::testing::Test {
 protected:
  // Each test gets its own folder, and the program name carries the pid, so kill_process_by_name
  // in TearDown only reaches recorders of this run.
  void SetUp() override {
    static int counter = 0;
    name = "VantorT" + std::to_string(::getpid());
    // The counter keeps folders of successive tests in one process apart even though the pid is
    // the same.
    dir = (fs::temp_directory_path() / ("orbin-launch-" + std::to_string(::getpid()) + "-" + std::to_string(++counter)))
              .string();
    base = dir + "/";
    // The recorder goes into Vantor/alpha, Vantor/beta and Vantor itself, so a launch resolved to
    // any of these folders finds a program; rec and config hold only files.
    for (const char* folder : {"Vantor/alpha", "Vantor/beta", "Vantor", "rec", "config"}) {
      fs::create_directories(base + folder);
      if (std::string(folder) != "rec" && std::string(folder) != "config") {
        fs::copy_file(VANTOR_RECORDER, base + folder + "/" + name);
      }
    }
    // Default folder alpha; "-version 2.1" maps to folder beta.
    write_version_map(R"({"default":"alpha","ver":[{"cli":"beta","ser":"2.1"}]})");
    ::setenv("ORBIN_RECORD_DIR", (base + "rec").c_str(), 1);
    ::unsetenv("ORBIN_RECORD_STUBBORN");

    link = std::make_unique<vantor_link_t>(logger::null_log(), vantor_link_t::options_t{0, 1 << 20});
    page_lane.start();
    video_lane.start();
    // The control is built after both lanes are started, and install_callbacks runs before
    // link->start(), so its callbacks are in place before any client can connect.
    control = std::make_unique<vantor_control_t>(*link, parts());
    control->install_callbacks();
    ASSERT_TRUE(link->start());
  }

  // The collaborators all write into fixture state. WithoutALinkNothingStarts reuses this to build
  // a second control on an unstarted link.
  vantor_control_t::collaborators_t parts() {
    vantor_control_t::collaborators_t parts;
    parts.base_dir = base;
    parts.log = [this](logger::level_t, const std::string& m) {
      std::lock_guard lock(mutex);
      log.push_back(m);
    };
    parts.video_lane = [this](std::function<void()> t) { video_lane.push(std::move(t)); };
    parts.page_lane = [this](std::function<void()> t) { page_lane.push(std::move(t)); };
    // `delivering` is counted and announced before waiting on `hold`, so a test can see that a
    // delivery was taken while it is still blocked. The push and second notify then wake
    // wait_deliveries.
    parts.deliver = [this](const std::string& json) {
      std::unique_lock lock(mutex);
      ++delivering;
      changed.notify_all();
      changed.wait(lock, [&] { return !hold; });  // a page that is slow to take it
      deliveries.push_back(json);
      changed.notify_all();
    };
    // Fixed rates that appear as "up":12.5 and "down":3.0 in vantor_delay replies.
    parts.rates = [] { return vantor_rates_t{12.5f, 3.0f}; };
    // Keyed by program name; tests check that the stored text is the unexpanded params, "%d"
    // included.
    parts.store_params = [this](const std::string& n, const std::string& p) {
      std::lock_guard lock(mutex);
      params[n] = p;
    };
    parts.program_name = name;
    return parts;
  }

  // release() comes first so a delivery blocked on `hold` can finish. Recorders still running are
  // killed by name before the link and lanes stop.
  void TearDown() override {
    release();
    kill_process_by_name(name);
    link->stop();
    page_lane.stop();
    video_lane.stop();
    fs::remove_all(dir);
  }

  // Writes the same section and key that read_version_map reads, with the JSON as the value.
  void write_version_map(const std::string& json) {
    std::ofstream(base + "config/version.ini") << "[config]\nversion=" << json << "\n";
  }

  // Skips files not starting with "run." and any ".tmp" file. The pid is the text after the
  // 4-character prefix, e.g. "run.4711" gives 4711.
  std::vector<record_t> records() {
    std::vector<record_t> out;
    for (const auto& e : fs::directory_iterator(base + "rec")) {
      const std::string file = e.path().filename().string();
      if (file.rfind("run.", 0) != 0 || file.find(".tmp") != std::string::npos) continue;
      record_t r;
      r.pid = static_cast<std::uint32_t>(std::stoul(file.substr(4)));
      std::ifstream in(e.path());
      std::getline(in, r.cwd);
      for (std::string line; std::getline(in, line);) r.args.push_back(line);
      // `connected` is true only when the last line is "connected"; the last line is then removed
      // from args.
      r.connected = !r.args.empty() && r.args.back() == "connected";
      r.args.pop_back();
      out.push_back(r);
    }
    return out;
  }

  // Waits for the n-th start and returns its record.
  record_t wait_start(std::size_t n) {
    const auto until = std::chrono::steady_clock::now() + wait_bound;
    for (;;) {
      auto all = records();
      if (all.size() >= n) {
        for (const auto& r : all) {
          if (std::find(seen.begin(), seen.end(), r.pid) == seen.end()) {
            seen.push_back(r.pid);
            return r;
          }
        }
      }
      if (std::chrono::steady_clock::now() > until) return {};
      std::this_thread::sleep_for(10ms);
    }
  }

  // Everything pushed so far has been delivered.
  void drain_page_lane() {
    // The promise is fulfilled from the lane itself. The ASSERT inside this void helper only ends
    // the helper, not the calling test.
    std::promise<void> done;
    page_lane.push([&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(wait_bound), std::future_status::ready);
  }

  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    changed.notify_all();
  }

  // A plain TCP client on the link's loopback port, standing in for a streaming client.
  int raw_connect() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(link->port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  }

  // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE.
  static void send_packet(int fd, std::uint16_t type, const std::string& body) {
    const std::string p = *vantor::encode_packet(type, body);
    ASSERT_EQ(::send(fd, p.data(), p.size(), MSG_NOSIGNAL), static_cast<ssize_t>(p.size()));
  }

  // Polls every 2 ms; false once wait_bound has passed with pred still false.
  bool wait_until(const std::function<bool()>& pred) {
    const auto until = std::chrono::steady_clock::now() + wait_bound;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  // The recorder leaves an end.<pid> file only when it exits on its own, not when it is killed.
  bool left_by_itself(std::uint32_t pid) { return fs::exists(base + "rec/end." + std::to_string(pid)); }

  // Matches a whole log line exactly, not a substring.
  bool logged(const std::string& text) {
    std::lock_guard lock(mutex);
    return std::find(log.begin(), log.end(), text) != log.end();
  }

  bool wait_connections(std::size_t n) {
    const auto until = std::chrono::steady_clock::now() + wait_bound;
    while (link->client_count() < n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // Deliveries whose content has that data type, waiting until at least n.
  std::vector<Json::Value> wait_deliveries(const std::string& type, std::size_t n) {
    std::vector<Json::Value> found;
    std::unique_lock lock(mutex);
    changed.wait_for(lock, wait_bound, [&] {
      found.clear();
      for (const auto& d : deliveries) {
        Json::Value message, content;
        if (!parse_json(d, message) || !parse_json(message["content"].asString(), content)) continue;
        if (content["data"]["type"].asString() != type) continue;
        content["wnd_id"] = message["wnd_id"];
        found.push_back(content);
      }
      return found.size() >= n;
    });
    return found;
  }

  std::string name, dir, base;
  std::unique_ptr<vantor_link_t> link;
  task_lane_t page_lane, video_lane;
  std::unique_ptr<vantor_control_t> control;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> log, deliveries;
  bool hold = false;      // deliveries wait while set
  int delivering = 0;     // deliveries begun
  std::map<std::string, std::string> params;
  // Pids already returned by wait_start.
  std::vector<std::uint32_t> seen;
};

const std::string ok_reply = R"({"code":0,"data":"","msg":""})";

// "-version 2.1" selects folder beta from the map. Its cmdline logs show "%d" expanded, while
// params keep the raw text.
TEST_F(LaunchTest, StartsTheMappedVersionAndRestartsARunningInstance) {
  const std::string port = std::to_string(link->port());
  EXPECT_EQ(control->launch(base + "Vantor/" + name, "-version 2.1 -port %d"), ok_reply);
  const record_t first = wait_start(1);
  EXPECT_EQ(first.cwd, base + "Vantor/beta");  // started in its own folder
  EXPECT_EQ(first.args, (std::vector<std::string>{"-version", "2.1", "-port", port}));
  EXPECT_TRUE(first.connected);
  EXPECT_TRUE(logged("Vantor cmdline=-version 2.1 -port " + port));
  EXPECT_TRUE(logged("Vantor cmdline2=-version 2.1 -port " + port));
  EXPECT_EQ(params[name], "-version 2.1 -port %d");
  ASSERT_TRUE(wait_connections(1));

  // A second launch closes the link first: the running one leaves by itself,
  // and the pages get no log of an unexpected departure.
  EXPECT_EQ(control->launch(base + "Vantor/" + name, "--version 2.1 -port %d"), ok_reply);
  // With "--version 2.1 -port %d", parse_launch_options splits at each '-' into "", "", "version
  // 2.1 ", "port %d", so version 2.1 still picks beta. cut_at_version drops the whole command
  // line, so no arguments remain.
  const record_t second = wait_start(2);
  EXPECT_TRUE(left_by_itself(first.pid));
  EXPECT_EQ(second.cwd, base + "Vantor/beta");  // looked up through the "--" part too
  EXPECT_TRUE(second.args.empty());             // everything from "--version" cut
  EXPECT_TRUE(logged("Vantor cmdline2="));
  // Two connection events: the first client's arrival and, after the relaunch, its departure, sent
  // to "hoverball" with connect false.
  const auto conn = wait_deliveries("vantor_tcp_conn", 2);
  ASSERT_EQ(conn.size(), 2u);
  EXPECT_EQ(conn[1]["wnd_id"].asString(), "hoverball");
  EXPECT_FALSE(conn[1]["data"]["ips"]["connect"].asBool());
  // After the lane is drained, no delivery carries log_info: a departure caused by the relaunch
  // sends no log.
  drain_page_lane();
  std::lock_guard lock(mutex);
  for (const auto& d : deliveries) EXPECT_EQ(d.find("log_info"), std::string::npos) << d;
}

// The JSON text "Vantor\\" decodes to a single backslash, so the path uses a '\' separator. With
// no -version option the default folder alpha is used.
TEST_F(LaunchTest, RunProcessHandsAPathWithEitherSeparatorToTheLaunch) {
  process_service_t::options_t options;
  options.vantor = control->hooks();
  options.vantor_name = name;
  options.base_dir = base;
  locked_map_t<std::string, std::string> stored;
  process_service_t service(logger::null_log(), stored, [] { return std::string("orbin_cli"); }, options);
  // The client's own display scale is not the streaming program's.
  ::unsetenv("GDK_SCALE");
  set_own_environment("GDK_SCALE", "1");

  const std::string port = std::to_string(link->port());
  EXPECT_EQ(service.run_process(R"({"path":"Vantor\\)" + name + R"(","params":"-port %d"})"), ok_reply);
  const record_t r = wait_start(1);
  EXPECT_EQ(r.cwd, base + "Vantor/alpha");
  EXPECT_EQ(r.args, (std::vector<std::string>{"-port", port}));
  // /proc/<pid>/environ holds NUL-separated entries. The child keeps ORBIN_RECORD_DIR but not
  // GDK_SCALE, which was set only in the client's own environment.
  std::ifstream in("/proc/" + std::to_string(r.pid) + "/environ", std::ios::binary);
  const std::string environment{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_NE(environment.find("ORBIN_RECORD_DIR="), std::string::npos);
  EXPECT_EQ(environment.find("GDK_SCALE="), std::string::npos);
}

// ORBIN_RECORD_STUBBORN makes the first recorder ignore the link closing. The second launch must
// stop it: it has no end file and its process name no longer resolves.
TEST_F(LaunchTest, ARunningInstanceThatIgnoresTheCloseIsStopped) {
  ::setenv("ORBIN_RECORD_STUBBORN", "1", 1);
  EXPECT_EQ(control->launch("Vantor/" + name, "-port %d"), ok_reply);  // relative: below the installation
  const record_t first = wait_start(1);
  ASSERT_TRUE(first.connected);
  EXPECT_EQ(first.cwd, base + "Vantor/alpha");
  ::unsetenv("ORBIN_RECORD_STUBBORN");
  ASSERT_TRUE(wait_connections(1));
  EXPECT_EQ(control->launch("Vantor/" + name, "-port %d"), ok_reply);
  const record_t second = wait_start(2);
  EXPECT_TRUE(second.connected);
  EXPECT_FALSE(left_by_itself(first.pid));
  EXPECT_FALSE(process_name(first.pid).has_value());  // stopped
}

// "9.9" is not in the map, so default alpha. Only "%d" and "%%" change: "100%%" becomes "100%" and
// "%x%d" becomes "%x" followed by the port, while "%s" and "%n" stay as written.
TEST_F(LaunchTest, OnlyPortAndPercentAreExpanded) {
  const std::string port = std::to_string(link->port());
  EXPECT_EQ(control->launch(base + "Vantor/" + name, "-version 9.9 -a %s -b %n -c 100%% -x %x%d -port %d"), ok_reply);
  const record_t r = wait_start(1);
  EXPECT_EQ(r.cwd, base + "Vantor/alpha");  // unknown version: the default
  EXPECT_EQ(r.args, (std::vector<std::string>{"-version", "9.9", "-a", "%s", "-b", "%n", "-c", "100%", "-x",
                                              "%x" + port, "-port", port}));
}

// A map that fails to parse gives an empty map and an empty version folder, so the program is
// taken from Vantor itself and the error is logged with the JSON text.
TEST_F(LaunchTest, ABrokenVersionMapStartsFromTheFolderOfThePath) {
  write_version_map("{default: alpha");
  EXPECT_EQ(control->launch(base + "Vantor/" + name, "-port %d"), ok_reply);
  EXPECT_EQ(wait_start(1).cwd, base + "Vantor");
  EXPECT_TRUE(logged("parse ver cfg exception:not a JSON document,json={default: alpha"));

  // With the copy in Vantor removed, the launch fails, and the reply carries the command line with
  // the port already expanded.
  fs::remove(base + "Vantor/" + name);
  const std::string port = std::to_string(link->port());
  EXPECT_EQ(control->launch(base + "Vantor/" + name, "-x 'open -port %d"),
            R"({"code":-1,"data":"fail","msg":"morvel::base_api_t::impl::run_vantor-x 'open -port )" + port + "\"}");
}

TEST_F(LaunchTest, CommandsReadAndSteerTheLink) {
  // Before any client connects: delay 0, not connected, idle time 0, and a connect status of 0.
  EXPECT_EQ(control->vantor_delay(), R"({"code":0,"data":{"connected":false,"delay":0.0,"down":3.0,"no_op_time":0,"up":12.5},"msg":""})");
  EXPECT_EQ(control->vantor_connect_status(), R"({"code":0,"data":0,"msg":""})");
  EXPECT_EQ(control->cmd_opt("not json"), R"({"code":-1,"data":"parse json exception","msg":"parse json fail"})");
  EXPECT_EQ(control->cmd_opt(R"({"type":"other"})"), ok_reply);

  // Two streaming clients on the link (the recorder connects, stays until closed).
  const int a = raw_connect();
  const int b = raw_connect();
  ASSERT_TRUE(wait_connections(2));
  EXPECT_EQ(control->vantor_cfg_video(R"({"fps":60})"), ok_reply);
  // Each connected client gets the video config as one packet whose body is the JSON given.
  for (int fd : {a, b}) {
    vantor::packet_reader_t reader;
    std::vector<vantor::packet_t> got;
    char buffer[256];
    while (got.empty()) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      ASSERT_GT(n, 0);
      reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)), got);
    }
    EXPECT_EQ(got[0].body, R"({"fps":60})");
  }
  const auto send = [](int fd, std::uint16_t type, const std::string& body) {
    const std::string p = *vantor::encode_packet(type, body);
    ASSERT_EQ(::send(fd, p.data(), p.size(), 0), static_cast<ssize_t>(p.size()));
  };
  send(a, vantor::type_status, R"({"Status":0,"Retry":0,"MSG":"ok"})");
  const auto status = wait_deliveries("vantor_connect_status", 1);
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0]["wnd_id"].asString(), "main");
  EXPECT_EQ(write_compact(status[0]["data"]["ips"]), R"({"msg":"ok","retry":0,"status":0})");

  send(a, vantor::type_no_op_time, R"({"no_op_time":30})");
  send(a, vantor::type_delay, "{bad");
  // Waits until the malformed delay packet has been handled, which sets the delay to -1;
  // vantor_delay then reports code -1.
  const auto until = std::chrono::steady_clock::now() + wait_bound;
  while (link->delay() != -1.0f && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(control->vantor_delay(), R"({"code":-1,"data":{"connected":true,"delay":-1.0,"down":3.0,"no_op_time":30,"up":12.5},"msg":""})");
  EXPECT_EQ(control->vantor_connect_status(), R"({"code":0,"data":30,"msg":""})");
  // Reset zeroes delay and idle time but keeps the client connected.
  EXPECT_EQ(control->vantor_reset_conn(), ok_reply);
  EXPECT_EQ(control->vantor_delay(), R"({"code":0,"data":{"connected":true,"delay":0.0,"down":3.0,"no_op_time":0,"up":12.5},"msg":""})");

  // The pages ask for the log; a client's own departure sends it too.
  fs::create_directories(base + "Vantor/logs");
  // The log line is split into time, level and info, with the trailing CRLF removed.
  std::ofstream(base + "Vantor/logs/vantor.log") << "[2026-03-01 10:00:01.000][info]bye\r\n";
  EXPECT_EQ(control->cmd_opt(R"({"type":"vantor_get_log"})"), ok_reply);
  ASSERT_EQ(wait_deliveries("log_info", 1).size(), 1u);
  ::close(a);
  const auto logs = wait_deliveries("log_info", 2);
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[1]["wnd_id"].asString(), "main");
  EXPECT_EQ(write_compact(logs[1]["data"]["ips"]), R"([{"info":"bye","level":"info","time":"2026-03-01 10:00:01.000"}])");
  ::close(b);
}

// ORBIN_RECORD_CHATTY makes the recorder keep sending delay 5 and idle 77.
TEST_F(LaunchTest, ARelaunchClosesTheOldLinkBeforeResettingItsState) {
  // The running instance keeps reporting delay 5 and idle time 77 until its link closes.
  ::setenv("ORBIN_RECORD_CHATTY", "old", 1);
  EXPECT_EQ(control->launch(base + "Vantor/" + name, "-port %d"), ok_reply);
  const record_t first = wait_start(1);
  ASSERT_TRUE(first.connected);
  ASSERT_TRUE(wait_until([&] { return link->delay() == 5.0f && link->get_no_op_time() == Json::Value(77); }));
  ::unsetenv("ORBIN_RECORD_CHATTY");
  // Once launch returns, the old values are already zero, and they are still zero after the old
  // instance has left. Reports sent before its link closed are therefore not applied afterwards.
  EXPECT_EQ(control->launch(base + "Vantor/" + name, "-port %d"), ok_reply);
  // Nothing of the old instance is left once the new one starts (it reports nothing itself).
  EXPECT_EQ(link->delay(), 0.0f);
  EXPECT_EQ(link->get_no_op_time(), Json::Value(0));
  const record_t second = wait_start(2);
  EXPECT_TRUE(second.connected);
  EXPECT_TRUE(wait_until([&] { return left_by_itself(first.pid); }));
  EXPECT_EQ(link->delay(), 0.0f);
  EXPECT_EQ(link->get_no_op_time(), Json::Value(0));
}

TEST_F(LaunchTest, WithoutALinkNothingStarts) {
  // This link is never started, so its port is 0 and the failed reply shows "-port 0".
  vantor_link_t unbound(logger::null_log(), vantor_link_t::options_t{0, 1024});  // never started: no port
  vantor_control_t no_link(unbound, parts());
  EXPECT_EQ(no_link.launch(base + "Vantor/" + name, "-port %d"),
            R"({"code":-1,"data":"fail","msg":"morvel::base_api_t::impl::run_vantor-port 0"})");
  // A launch with the link starts one that connects; nothing else was started before it.
  EXPECT_EQ(control->launch(base + "Vantor/" + name, "-port %d"), ok_reply);
  ASSERT_TRUE(wait_start(1).connected);
  // All recorders are killed before reading the records. Every record being connected shows the
  // failed launch started nothing.
  kill_process_by_name(name);
  for (const auto& r : records()) EXPECT_TRUE(r.connected) << r.pid;
  EXPECT_TRUE(params.count(name));  // stored by the second launch only
}

// Proves coalescing: while one delivery is blocked, later events of each kind collapse into one
// waiting delivery that holds the latest state.
TEST_F(LaunchTest, EachKindOfEventKeepsOneDeliveryWaiting) {
  {
    std::lock_guard lock(mutex);
    hold = true;
  }
  // The first connection's delivery is taken by a page that does not answer yet.
  const int a = raw_connect();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, wait_bound, [&] { return delivering == 1; }));
  }
  // Meanwhile: a flood of statuses, peers that come and go, a request for the log.
  constexpr int status_count = 2000;
  std::string flood;
  for (int i = 1; i <= status_count; ++i) {
    flood += *vantor::encode_packet(vantor::type_status, R"({"Status":1,"Retry":0,"MSG":"s)" + std::to_string(i) + "\"}");
  }
  ASSERT_EQ(::send(a, flood.data(), flood.size(), MSG_NOSIGNAL), static_cast<ssize_t>(flood.size()));
  // Fifty peers that each connect and leave. Each round waits for the count to return to 1 before
  // the next one starts.
  for (int i = 0; i < 50; ++i) {
    const int b = raw_connect();
    ASSERT_TRUE(wait_connections(2));
    ::close(b);
    ASSERT_TRUE(wait_until([&] { return link->client_count() == 1; }));
  }
  EXPECT_EQ(control->cmd_opt(R"({"type":"vantor_get_log"})"), ok_reply);
  // Sent after the flood on the same socket; seeing idle time 9 means every status before it was
  // read.
  send_packet(a, vantor::type_no_op_time, R"({"no_op_time":9})");  // read after the flood
  ASSERT_TRUE(wait_until([&] { return link->get_no_op_time() == Json::Value(9) && link->client_count() == 1; }));
  release();
  drain_page_lane();
  const auto statuses = wait_deliveries("vantor_connect_status", 1);
  ASSERT_EQ(statuses.size(), 1u);
  // Only the last status, "s2000", is delivered.
  EXPECT_EQ(statuses[0]["data"]["ips"]["msg"].asString(), "s" + std::to_string(status_count));  // the latest
  // The first connect, then the others as one change: connected, then gone.
  const auto connections = wait_deliveries("vantor_tcp_conn", 3);
  ASSERT_EQ(connections.size(), 3u);
  EXPECT_TRUE(connections[0]["data"]["ips"]["connect"].asBool());
  EXPECT_TRUE(connections[1]["data"]["ips"]["connect"].asBool());
  EXPECT_FALSE(connections[2]["data"]["ips"]["connect"].asBool());
  EXPECT_EQ(wait_deliveries("log_info", 1).size(), 1u);  // 50 departures and a request share one
  // Later events are delivered again, each in turn.
  send_packet(a, vantor::type_status, R"({"Status":0,"Retry":0,"MSG":"after"})");
  const auto after = wait_deliveries("vantor_connect_status", 2);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1]["data"]["ips"]["msg"].asString(), "after");
  ::close(a);
  ASSERT_EQ(wait_deliveries("vantor_tcp_conn", 4).size(), 4u);
  ASSERT_EQ(wait_deliveries("log_info", 2).size(), 2u);
}

// 1000 departures each ask for the log of a 50 MB file, and a status sent afterwards must still be
// delivered. The elapsed time is only printed, never asserted.
TEST_F(LaunchTest, DeparturesOverALargeLogLeaveRoomForStatus) {
  // A log of 50 MB, never rotated, ending in the lines the page gets.
  fs::create_directories(base + "Vantor/logs");
  {
    std::FILE* f = std::fopen((base + "Vantor/logs/vantor.log").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string line = "[2026-03-01 09:00:00.000][info]" + std::string(70, 'o') + "\r\n";
    // Writes lines until at least 50 MiB, then the two lines whose content is checked below.
    for (std::size_t written = 0; written < (50u << 20); written += line.size()) std::fputs(line.c_str(), f);
    std::fputs("[2026-03-01 10:00:01.000][info]next to last\r\n[2026-03-01 10:00:02.000][error]last\r\n", f);
    std::fclose(f);
  }
  const int a = raw_connect();
  ASSERT_TRUE(wait_connections(1));
  for (int i = 0; i < 1000; ++i) ::close(raw_connect());
  ASSERT_TRUE(wait_until([&] { return link->client_count() == 1; }));
  const auto sent = std::chrono::steady_clock::now();
  send_packet(a, vantor::type_status, R"({"Status":0,"Retry":0,"MSG":"real"})");
  const auto statuses = wait_deliveries("vantor_connect_status", 1);
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0]["data"]["ips"]["msg"].asString(), "real");
  drain_page_lane();
  const auto logs = wait_deliveries("log_info", 1);
  ASSERT_FALSE(logs.empty());
  // Only the last two lines of the file reach the page.
  EXPECT_EQ(write_compact(logs.back()["data"]["ips"]),
            R"([{"info":"next to last","level":"info","time":"2026-03-01 10:00:01.000"},)"
            R"({"info":"last","level":"error","time":"2026-03-01 10:00:02.000"}])");
  std::printf("status after 1000 departures over a 50 MB log: %.3f s; %zu log deliveries\n", took, logs.size());
  ::close(a);
}

}  // namespace
}  // namespace morvel
