// The traffic monitor end to end inside a private network namespace: a
// stand-in for the streaming client exchanges a known number of bytes with
// this test over loopback TCP and UDP, and the monitor must report exactly
// the header arithmetic's rates, ignore a process it does not watch, and
// prune the connection after it has ended. TCP timestamps are switched off
// in the namespace so that every TCP header is 20 bytes: then total - 40 is
// exactly the payload and a bare acknowledgement counts 0.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "client/netdiag/net_flow.h"
#include "client/netdiag/testing/netns.h"

namespace morvel::netdiag {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string netns_error;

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
  ASSERT_TRUE(netdiag_testing::write_sysctl("net/ipv4/tcp_timestamps", "0"));
  // Probe whether this process may capture here at all.
  {
    const int fd = ::socket(AF_PACKET, SOCK_DGRAM, htons(0x0800));
    if (fd < 0) GTEST_SKIP() << "no packet capture in this namespace";
    ::close(fd);
  }

  // The stand-in runs under a name of its own, so a streaming-client
  // stand-in of another test can never be taken for it.
  const std::string name = "Vantor-flow-" + std::to_string(::getpid());
  const fs::path dir = fs::temp_directory_path() / name;
  fs::create_directories(dir);
  const fs::path program = dir / name;
  fs::copy_file(FLOW_PEER_PATH, program, fs::copy_options::overwrite_existing);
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
  // The same process polled by a monitor that does not watch it.
  net_flow_t other(logger::null_log(), timing, {name});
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
  ASSERT_TRUE(wait_for([&] { return totals().first >= 50000 && totals().second >= 27400; }, 40s));
  std::this_thread::sleep_for(6s);  // one more poll adds nothing
  EXPECT_DOUBLE_EQ(totals().first, 50000.0);   // 40 x 1000 over TCP, 20 x 500 over UDP
  EXPECT_DOUBLE_EQ(totals().second, 27400.0);  // 25000 over TCP, 8 x 300 over UDP
  float up = 0, down = 0;
  EXPECT_TRUE(monitor.get_rates(name, up, down));
  EXPECT_TRUE(other.entries(name).empty());
  EXPECT_FALSE(other.get_rates(name, up, down));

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

int main(int argc, char** argv) {
  morvel::netdiag::netns_error = netdiag_testing::enter_private_netns();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
