// The traffic monitor end to end inside a private network namespace: a
// stand-in for the streaming client exchanges a known number of bytes with
// this test over loopback TCP and UDP, and the monitor must report exactly
// the header arithmetic's rates, ignore a process it does not watch, and
// prune the connection after it has ended. TCP timestamps are switched off
// in the namespace so that every TCP header is 20 bytes: then total - 40 is
// exactly the payload and a bare acknowledgement counts 0.
//
// Run as root, the test sets up as a system installation would (a root-owned
// copy of the capture helper with cap_net_raw) and as root makes sockets of
// its own, then becomes an ordinary user for good: the monitor, its helper
// and the stand-in run as that user, and traffic on root's sockets, which
// the test still holds, must never reach the monitor's flow table.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>

#include "client/netdiag/net_flow.h"
#include "client/netdiag/testing/netns.h"

namespace morvel::netdiag {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string netns_error;
// Made by main before the test runs.
std::string setup_error;
std::string capture_program;
std::string peer_program;
bool ordinary_user = false;
// Sockets of root while the test runs as an ordinary user (-1 otherwise):
// a loopback TCP connection and a UDP pair whose both ends are root's, and a
// TCP connection from a socket of the test's user to one of root's.
struct root_sockets_t {
  int tcp_client = -1, tcp_server = -1;
  int udp_a = -1, udp_b = -1;
  int mixed_user_end = -1, mixed_root_end = -1;
} root_sockets;

// Waits for a condition the program reports, up to a bound.
bool wait_for(const std::function<bool()>& ready, std::chrono::seconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return ready();
}

int loopback_socket(int type, std::uint16_t& port) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (type == SOCK_STREAM) ::listen(fd, 4);
  socklen_t length = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  port = ntohs(a.sin_port);
  return fd;
}

// The stand-in, driven line by line over its standard input and output.
class peer_t {
 public:
  peer_t(const std::string& program, std::uint16_t tcp_port, std::uint16_t udp_port) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      const std::string a = std::to_string(tcp_port), b = std::to_string(udp_port);
      ::execl(program.c_str(), program.c_str(), a.c_str(), b.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~peer_t() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // The next line it prints, waiting at most 20 s.
  std::string line() {
    std::string text;
    char c;
    while (true) {
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, 20'000) <= 0 || ::read(from_, &c, 1) != 1) return text;
      if (c == '\n') return text;
      text.push_back(c);
    }
  }
  std::string command(const std::string& text) {
    const std::string l = text + "\n";
    if (::write(to_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) return {};
    return line();
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

void drain(int fd, std::size_t bytes) {
  std::vector<char> buffer(65536);
  while (bytes > 0) {
    const ssize_t n = ::recv(fd, buffer.data(), std::min(bytes, buffer.size()), 0);
    if (n <= 0) return;
    bytes -= static_cast<std::size_t>(n);
  }
}

void send_all(int fd, std::size_t bytes) {
  const std::vector<char> piece(bytes, 'y');
  ASSERT_EQ(::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes));
}

TEST(TrafficNetns, RatesOfTheWatchedProcess) {
  if (!netns_error.empty()) GTEST_SKIP() << "no private network namespace: " << netns_error;
  ASSERT_TRUE(setup_error.empty()) << setup_error;

  // The stand-in runs under a name of its own, so a streaming-client
  // stand-in of another test can never be taken for it.
  const std::string name = "Vantor-flow-" + std::to_string(::getpid());
  const fs::path dir = fs::temp_directory_path() / name;
  fs::create_directories(dir);
  const fs::path program = dir / name;
  fs::copy_file(peer_program, program, fs::copy_options::overwrite_existing);
  fs::permissions(program, fs::perms::owner_all);

  std::uint16_t tcp_port = 0, udp_port = 0;
  const int listener = loopback_socket(SOCK_STREAM, tcp_port);
  const int udp = loopback_socket(SOCK_DGRAM, udp_port);
  peer_t peer(program.string(), tcp_port, udp_port);
  const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(conn, 0);
  const std::string ready = peer.line();
  ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
  const auto peer_udp_port = static_cast<std::uint16_t>(std::stoi(ready.substr(6)));
  char hello[16];
  ASSERT_EQ(::recv(udp, hello, sizeof hello, 0), 5);

  std::mutex mutex;
  std::vector<std::string> lines;
  task::timing_task_t timing(logger::null_log());
  timing.start();
  net_flow_t::options_t options{name};
  options.capture_program = capture_program;
  options.first_prune = 1s;
  options.prune_interval = 1s;
  net_flow_t monitor(
      [&](logger::level_t, const std::string& m) {
        std::lock_guard lock(mutex);
        lines.push_back(m);
      },
      timing, options);
  monitor.watch(name);
  ASSERT_TRUE(monitor.start());
  const auto said = [&](const std::string& part) {
    std::lock_guard lock(mutex);
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  ASSERT_TRUE(wait_for([&] { return said("traffic capture open") || said("unavailable"); }, 30s));
  ASSERT_TRUE(said("traffic capture open")) << "the helper cannot capture here";
  // The same process polled by a monitor that does not watch it.
  net_flow_t other(logger::null_log(), timing, {name, capture_program});
  other.watch("someone else");
  ASSERT_TRUE(other.start());

  // Open both flows in the capture (their first packets are not counted).
  EXPECT_EQ(peer.command("tcp 1 10"), "done");
  drain(conn, 10);
  send_all(conn, 10);
  EXPECT_EQ(peer.command("drain 10"), "done");
  EXPECT_EQ(peer.command("udp 1 10"), "done");
  ASSERT_EQ(::recv(udp, hello, sizeof hello, 0), 10);

  // Once the capture has counted the warm-up (it may lag behind a loaded
  // machine), a poll after that takes the readings the growth is measured from.
  sockaddr_in helper{};
  socklen_t helper_length = sizeof helper;
  ASSERT_EQ(::getpeername(conn, reinterpret_cast<sockaddr*>(&helper), &helper_length), 0);
  const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
  ASSERT_TRUE(wait_for(
      [&] {
        flow_key_t tcp{protocol_tcp, loopback, loopback, ntohs(helper.sin_port), tcp_port};
        flow_key_t udp_flow{protocol_udp, loopback, 0, peer_udp_port, 0};
        const auto counted = monitor.flows().lookup_flow(tcp);
        return counted && counted->received == 10 && monitor.flows().lookup_flow(udp_flow);
      },
      20s));
  const auto warmed = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
  ASSERT_TRUE(wait_for(
      [&] {
        const auto entries = monitor.entries(name);
        return entries.size() == 2 &&
               std::all_of(entries.begin(), entries.end(), [&](const conn_entry& e) { return e.tick > warmed; });
      },
      20s));

  // Every byte of growth shows in exactly one poll's rates, so the rates
  // logged since, times the interval, add up to the traffic even if a poll
  // fell in the middle of it.
  const auto totals = [&] {
    double up = 0, down = 0;
    std::lock_guard lock(mutex);
    const std::string prefix = "the process[" + name + "]:up= ";
    for (const auto& line : lines) {
      if (line.rfind(prefix, 0) != 0) continue;
      const auto comma = line.find(",down= ");
      up += std::stod(line.substr(prefix.size())) * 5;
      down += std::stod(line.substr(comma + 7)) * 5;
    }
    return std::make_pair(up, down);
  };
  // The rates logged up to the poll after that reading cover the warm-up,
  // however the polls fell around it; the known traffic is measured from there.
  const auto rate_lines = [&] {
    std::lock_guard lock(mutex);
    const std::string prefix = "the process[" + name + "]:up= ";
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  // Root's traffic, on sockets this process holds but does not own (when
  // it runs as an ordinary user), before the known traffic below.
  const root_sockets_t& r = root_sockets;
  if (ordinary_user) {
    send_all(r.tcp_client, 5000);
    drain(r.tcp_server, 5000);
    send_all(r.tcp_server, 7000);
    drain(r.tcp_client, 7000);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(::send(r.udp_a, "datagram", 8, 0), 8);
      ASSERT_EQ(::send(r.udp_b, "datagram", 8, 0), 8);
    }
    // My end of a connection to root's: 1000 opens my flow, then 3000 in and 4000 out.
    send_all(r.mixed_user_end, 1000);
    drain(r.mixed_root_end, 1000);
    send_all(r.mixed_root_end, 3000);
    drain(r.mixed_user_end, 3000);
    send_all(r.mixed_user_end, 4000);
    drain(r.mixed_root_end, 4000);
  }
  const auto logged = rate_lines();
  ASSERT_TRUE(wait_for([&] { return rate_lines() > logged; }, 20s));
  const auto base = totals();
  const auto grown = [&] {
    const auto now = totals();
    return std::make_pair(now.first - base.first, now.second - base.second);
  };

  // Known traffic right after that reading, well before the next.
  EXPECT_EQ(peer.command("tcp 40 1000"), "done");  // up 40000
  drain(conn, 40000);
  send_all(conn, 25000);  // down 25000
  EXPECT_EQ(peer.command("drain 25000"), "done");
  EXPECT_EQ(peer.command("udp 20 500"), "done");  // up 10000
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(peer_udp_port);
  const std::vector<char> datagram(300, 'z');
  for (int i = 0; i < 8; ++i) {  // down 2400
    ::sendto(udp, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

  ASSERT_TRUE(wait_for([&] { return grown().first >= 50000 && grown().second >= 27400; }, 40s));
  std::this_thread::sleep_for(6s);  // one more poll adds nothing
  EXPECT_DOUBLE_EQ(grown().first, 50000.0);   // 40 x 1000 over TCP, 20 x 500 over UDP
  EXPECT_DOUBLE_EQ(grown().second, 27400.0);  // 25000 over TCP, 8 x 300 over UDP
  float up = 0, down = 0;
  EXPECT_TRUE(monitor.get_rates(name, up, down));
  EXPECT_TRUE(other.entries(name).empty());
  EXPECT_FALSE(other.get_rates(name, up, down));

  if (ordinary_user) {
    // The helper saw root's packets before the known traffic it counted:
    // none of root's flows is in the table, and of the mixed connection
    // only my end, with exactly its bytes.
    const auto key = [](int fd, std::uint8_t protocol) {
      sockaddr_in self{}, peer{};
      socklen_t a = sizeof self, b = sizeof peer;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &a);
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &b);
      return flow_key_t{protocol, self.sin_addr.s_addr, peer.sin_addr.s_addr, ntohs(self.sin_port),
                        ntohs(peer.sin_port)};
    };
    for (const int fd : {r.tcp_client, r.tcp_server, r.mixed_root_end}) {
      flow_key_t k = key(fd, protocol_tcp);
      EXPECT_FALSE(monitor.flows().lookup_flow(k)) << "root's TCP flow from port " << k.local_port;
    }
    for (const int fd : {r.udp_a, r.udp_b}) {
      flow_key_t k = key(fd, protocol_udp);
      EXPECT_FALSE(monitor.flows().lookup_flow(k)) << "root's UDP flow on port " << k.local_port;
    }
    flow_key_t mine = key(r.mixed_user_end, protocol_tcp);
    const auto counted = monitor.flows().lookup_flow(mine);
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->sent, 4000u);
    EXPECT_EQ(counted->received, 3000u);
  }

  // The connection ends: no longer reported, pruned after its lifetime
  // together with its flow; the UDP endpoint stays.
  const auto tcp_entry = [&] {
    for (const auto& e : monitor.entries(name)) {
      if (e.protocol == "TCP") return true;
    }
    return false;
  };
  const auto tcp_key = [&] {
    for (const auto& e : monitor.entries(name)) {
      if (e.protocol == "TCP") {
        return flow_key_t{protocol_tcp, ::inet_addr(e.local_address.c_str()), ::inet_addr(e.remote_address.c_str()),
                          e.local_port, e.remote_port};
      }
    }
    return flow_key_t{};
  }();
  EXPECT_EQ(peer.command("close"), "done");
  ::close(conn);
  ASSERT_TRUE(wait_for([&] { return !tcp_entry(); }, 40s));
  flow_key_t key = tcp_key;
  EXPECT_FALSE(monitor.flows().lookup_flow(key));
  EXPECT_EQ(monitor.entries(name).size(), 1u);

  monitor.stop();
  other.stop();
  timing.stop();
  ::close(listener);
  ::close(udp);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace morvel::netdiag

namespace morvel::netdiag {
namespace {

// The file capability a system installation gives the helper:
// cap_net_raw, permitted and effective.
bool grant_net_raw(const std::string& path) {
  vfs_cap_data data{};
  data.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
  data.data[0].permitted = 1u << CAP_NET_RAW;
  return ::setxattr(path.c_str(), "security.capability", &data, sizeof data, 0) == 0;
}

// A connected loopback pair of the given type; sockets made while fsuid is
// the given user belong to that user (the kernel's table shows the owner).
std::pair<int, int> loopback_pair(int type, uid_t first_owner) {
  std::uint16_t port = 0;
  const int server = loopback_socket(type, port);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  ::setfsuid(first_owner);
  int client = -1;
  if (type == SOCK_DGRAM) {
    std::uint16_t own = 0;
    client = loopback_socket(type, own);
  } else {
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }
  ::setfsuid(0);
  ::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to);
  if (type == SOCK_DGRAM) {
    sockaddr_in back{};
    socklen_t length = sizeof back;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&back), &length);
    ::connect(server, reinterpret_cast<sockaddr*>(&back), sizeof back);
    return {client, server};
  }
  const int accepted = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(server);
  return {client, accepted};
}

// Before any thread: the namespace's settings and the programs the test
// runs (as real root, the helper as a system installation has it).
std::string prepare() {
  if (!netdiag_testing::write_sysctl("net/ipv4/tcp_timestamps", "0")) return "cannot switch TCP timestamps off";
  peer_program = netdiag_testing::world_runnable_copy(FLOW_PEER_PATH);
  capture_program = netdiag_testing::world_runnable_copy(CAPTURE_PROGRAM_PATH);
  if (peer_program.empty() || capture_program.empty()) return "cannot copy the test's programs";
  if (!netdiag_testing::real_root()) return {};  // root of a user namespace: the helper needs no capability
  struct statvfs where {};
  if (::statvfs(capture_program.c_str(), &where) == 0 && (where.f_flag & ST_NOSUID)) {
    return "the temporary folder ignores file capabilities (nosuid)";
  }
  if (!grant_net_raw(capture_program)) return std::string("setxattr: ") + std::strerror(errno);
  return {};
}

// As real root, in the process that runs the test: root's sockets, then an
// ordinary user for good.
std::string become_ordinary_user() {
  const passwd* user = ::getpwnam(netdiag_testing::ordinary_user().c_str());
  if (user == nullptr) return "no ordinary user";
  const uid_t uid = user->pw_uid;
  const gid_t gid = user->pw_gid;
  std::tie(root_sockets.tcp_client, root_sockets.tcp_server) = loopback_pair(SOCK_STREAM, 0);
  std::tie(root_sockets.udp_a, root_sockets.udp_b) = loopback_pair(SOCK_DGRAM, 0);
  std::tie(root_sockets.mixed_user_end, root_sockets.mixed_root_end) = loopback_pair(SOCK_STREAM, uid);
  const int on = 1;
  for (const int fd : {root_sockets.tcp_client, root_sockets.tcp_server, root_sockets.mixed_user_end,
                       root_sockets.mixed_root_end}) {
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
    return std::string("cannot become ") + user->pw_name + ": " + std::strerror(errno);
  }
  ordinary_user = true;
  return {};
}

}  // namespace
}  // namespace morvel::netdiag

int main(int argc, char** argv) {
  using namespace morvel::netdiag;
  netns_error = netdiag_testing::enter_private_netns();
  if (netns_error.empty()) setup_error = prepare();
  int status = 0;
  if (netns_error.empty() && setup_error.empty() && netdiag_testing::real_root()) {
    // The test runs in a child that gives up root; root stays here to clean up.
    const pid_t child = ::fork();
    if (child == 0) {
      setup_error = become_ordinary_user();
      ::testing::InitGoogleTest(&argc, argv);
      std::fflush(nullptr);
      ::_exit(RUN_ALL_TESTS());
    }
    int wait_status = 0;
    ::waitpid(child, &wait_status, 0);
    status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 1;
  } else {
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  for (const auto& program : {peer_program, capture_program}) {
    if (!program.empty()) std::filesystem::remove_all(std::filesystem::path(program).parent_path());
  }
  return status;
}
