#include "client/vantor/vantor_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "client/bridge/json_text.h"
#include "client/browser/page_server/port_probe.h"
#include "client/vantor/packet.h"

namespace morvel {
namespace {

using namespace std::chrono_literals;
constexpr auto wait_bound = 20s;  // generous: a loaded two-core machine

std::string packet(std::uint16_t type, const std::string& body) { return *vantor::encode_packet(type, body, 1); }

// A peer on loopback speaking the link.
class peer_t {
 public:
  explicit peer_t(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~peer_t() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool connected() const { return connected_; }
  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Packets received until count arrived or the bound passed.
  std::vector<vantor::packet_t> receive(std::size_t count) {
    std::vector<vantor::packet_t> got;
    const auto until = std::chrono::steady_clock::now() + wait_bound;
    while (got.size() < count && std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      reader_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), got);
    }
    return got;
  }
  // True when the link closed the connection within the bound.
  bool sees_end() {
    const auto until = std::chrono::steady_clock::now() + wait_bound;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
    }
    return false;
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  vantor::packet_reader_t reader_;
};

// Records what the link reports, and lets the test wait for it.
struct events_t {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Json::Value> statuses;
  std::vector<bool> disconnects;  // closing flags
  std::vector<bool> connections;
  std::vector<std::string> log;

  template <typename P>
  bool wait(P pred) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, wait_bound, pred);
  }
  bool logged(const std::string& text) {
    std::lock_guard lock(mutex);
    for (const auto& l : log) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override { make_link(0); }
  void TearDown() override { link.reset(); }

  void make_link(std::uint16_t first_port) {
    link = std::make_unique<vantor_link_t>(
        [this](logger::level_t, const std::string& m) {
          std::lock_guard lock(ev.mutex);
          ev.log.push_back(m);
        },
        vantor_link_t::options_t{first_port, 64 * 1024});
    link->set_callbacks(
        [this](const Json::Value& s) {
          std::lock_guard lock(ev.mutex);
          ev.statuses.push_back(s);
          ev.changed.notify_all();
        },
        [this](bool closing) {
          std::lock_guard lock(ev.mutex);
          ev.disconnects.push_back(closing);
          ev.changed.notify_all();
        },
        [this](bool connected) {
          std::lock_guard lock(ev.mutex);
          ev.connections.push_back(connected);
          ev.changed.notify_all();
        });
  }

  std::unique_ptr<peer_t> connect() {
    auto p = std::make_unique<peer_t>(link->port());
    EXPECT_TRUE(p->connected());
    return p;
  }

  bool wait_connections(std::size_t n) {
    return ev.wait([&] { return std::count(ev.connections.begin(), ev.connections.end(), true) >= (long)n; });
  }

  bool wait_for(const std::function<bool()>& pred) {
    const auto until = std::chrono::steady_clock::now() + wait_bound;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  events_t ev;
  std::unique_ptr<vantor_link_t> link;
  int deaf_fd = -1;
};

TEST_F(LinkTest, PacketsFromARealPeerChangeTheState) {
  ASSERT_TRUE(link->start());
  EXPECT_TRUE(ev.logged(logger::format("local_svr start[%s] ok", link->port())));
  auto peer = connect();
  ASSERT_TRUE(wait_connections(1));
  EXPECT_EQ(link->delay(), 0.0f);
  EXPECT_EQ(link->get_no_op_time(), Json::Value(0));

  // Status 0 reaches the callback like any other; a byte-by-byte delivery is reassembled.
  const std::string status = packet(66, R"({"Status":0,"Retry":2,"MSG":"已连接"})");
  for (char c : status) ASSERT_TRUE(peer->send(std::string(1, c)));
  ASSERT_TRUE(ev.wait([&] { return ev.statuses.size() == 1; }));
  EXPECT_EQ(write_compact(ev.statuses[0]), R"({"msg":"已连接","retry":2,"status":0})");

  ASSERT_TRUE(peer->send(packet(64, R"({"Delay":23.5})") + packet(67, R"({"no_op_time":41})")));
  ASSERT_TRUE(wait_for([&] { return link->get_no_op_time() == Json::Value(41); }));
  EXPECT_EQ(link->delay(), 23.5f);

  // Type 65 is logged and changes nothing; length 20 is ignored; a bad delay body reads -1.
  ASSERT_TRUE(peer->send(packet(65, R"({"Delay":99})")));
  std::string short_packet = packet(66, R"({"Status":5})");
  short_packet[4] = 20;
  ASSERT_TRUE(peer->send(short_packet));
  ASSERT_TRUE(peer->send(packet(67, R"({"no_op_time":42})")));
  ASSERT_TRUE(wait_for([&] { return link->get_no_op_time() == Json::Value(42); }));
  EXPECT_TRUE(ev.logged("recv a unknow pack[65601][{\"Delay\":99}]"));  // type 65, aux 1
  EXPECT_EQ(link->delay(), 23.5f);
  EXPECT_EQ(ev.statuses.size(), 1u);
  ASSERT_TRUE(peer->send(packet(64, "not json")));
  ASSERT_TRUE(wait_for([&] { return link->delay() == -1.0f; }));
  // A body of the wrong shape is caught and logged; the client stays.
  ASSERT_TRUE(peer->send(packet(67, R"({"no_op_time":"soon"})") + packet(67, R"({"no_op_time":43})")));
  ASSERT_TRUE(wait_for([&] { return link->get_no_op_time() == Json::Value(43); }));
  EXPECT_TRUE(ev.logged("parse [65603] pack catch:"));

  // The peer's own departure: not closing, connection false, delay back to 0.
  peer->close();
  ASSERT_TRUE(ev.wait([&] { return ev.disconnects.size() == 1 && ev.connections.size() == 2; }));
  EXPECT_FALSE(ev.disconnects[0]);
  EXPECT_FALSE(ev.connections[1]);
  EXPECT_EQ(link->delay(), 0.0f);
  EXPECT_EQ(link->get_no_op_time(), Json::Value(43));  // persists across connections
  EXPECT_EQ(link->client_count(), 0u);
}

// What a web page can send to a loopback port through the user's browser
// (the link accepts the user's own programs, the browser among them): the
// connection is closed, nothing it carries counts, and the pages get no
// log of a departure. A peer speaking the link meanwhile is not disturbed.
TEST_F(LinkTest, AConnectionThatDoesNotBeginWithAPacketIsClosedUnread) {
  ASSERT_TRUE(link->start());
  auto peer = connect();
  ASSERT_TRUE(wait_connections(1));
  const std::string forged = packet(66, R"({"Status":0,"Retry":0,"MSG":"forged"})");
  const std::string starts[] = {
      "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/plain;charset=UTF-8\r\nContent-Length: " +
          std::to_string(forged.size()) + "\r\n\r\n" + forged,
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n" + forged,
      "g" + forged,
  };
  std::size_t departures = 0;
  for (const auto& start : starts) {
    auto page = connect();
    ASSERT_TRUE(page->send(start));
    EXPECT_TRUE(page->sees_end()) << start;
    ++departures;
    ASSERT_TRUE(ev.wait([&] { return ev.disconnects.size() == departures; })) << start;
    EXPECT_TRUE(ev.disconnects.back()) << "told as closed by the link";
  }
  EXPECT_TRUE(ev.logged("not a packet stream"));
  ASSERT_TRUE(peer->send(packet(66, R"({"Status":7,"Retry":0,"MSG":"real"})") + "junk" + packet(64, R"({"Delay":3})")));
  ASSERT_TRUE(ev.wait([&] { return !ev.statuses.empty(); }));
  ASSERT_TRUE(wait_for([&] { return link->delay() == 3.0f; }));
  std::lock_guard lock(ev.mutex);
  ASSERT_EQ(ev.statuses.size(), 1u);
  EXPECT_EQ(ev.statuses[0]["msg"].asString(), "real");
  EXPECT_EQ(link->client_count(), 1u);
}

TEST_F(LinkTest, VideoConfigurationReachesEveryPeer) {
  ASSERT_TRUE(link->start());
  auto a = connect();
  auto b = connect();
  ASSERT_TRUE(wait_connections(2));
  const std::string body = R"({"width":1920,"height":1080,"fps":60})";
  link->send_to_vantor(body);
  link->send_to_vantor("second");
  for (peer_t* p : {a.get(), b.get()}) {
    const auto got = p->receive(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, vantor::type_video_config);
    EXPECT_EQ(got[0].aux, vantor::client_aux);
    EXPECT_EQ(got[0].body, body);
    EXPECT_EQ(got[1].body, "second");
  }
  EXPECT_TRUE(ev.logged("send msg to vantor ok:gkp."));
  // Too long for a packet: refused, nothing sent.
  link->send_to_vantor(std::string(vantor::max_packet_size, 'x'));
  link->send_to_vantor("third");
  EXPECT_EQ(a->receive(1).at(0).body, "third");
}

TEST_F(LinkTest, ClosingTheConnectionsIsNotADepartureOfTheClient) {
  ASSERT_TRUE(link->start());
  auto a = connect();
  auto b = connect();
  ASSERT_TRUE(wait_connections(2));
  link->close_connections();
  EXPECT_EQ(link->client_count(), 0u);
  EXPECT_TRUE(a->sees_end());
  EXPECT_TRUE(b->sees_end());
  ASSERT_TRUE(ev.wait([&] { return ev.disconnects.size() == 2; }));
  EXPECT_TRUE(ev.disconnects[0]);
  EXPECT_TRUE(ev.disconnects[1]);
  EXPECT_EQ(std::count(ev.connections.begin(), ev.connections.end(), false), 2);

  // A later departure of the client's own accord is one again.
  auto c = connect();
  ASSERT_TRUE(wait_connections(3));
  c->close();
  ASSERT_TRUE(ev.wait([&] { return ev.disconnects.size() == 3; }));
  EXPECT_FALSE(ev.disconnects[2]);
}

TEST_F(LinkTest, HostilePeersDoNotCostTheOthersAnything) {
  ASSERT_TRUE(link->start());
  // 64 connections are held, every one served; further ones are closed at once.
  std::vector<std::unique_ptr<peer_t>> peers;
  for (int i = 0; i < 62; ++i) peers.push_back(connect());
  // Garbage, a huge and a tiny length field, a peer that leaves mid-packet, a peer that never reads.
  auto noisy = connect();
  std::string huge = packet(66, "{}");
  huge[6] = 0x7F;
  std::string tiny = packet(66, "{}");
  tiny[4] = 1;
  // It begins like a peer of the link: only garbage after a first packet is skipped.
  ASSERT_TRUE(noisy->send(packet(67, R"({"no_op_time":1})") + std::string("\xFF\x00garbage gkp", 12) + huge + tiny));
  auto quitter = connect();
  ASSERT_TRUE(quitter->send(packet(66, R"({"Status":999,"Retry":0,"MSG":"x"})").substr(0, 25)));
  ASSERT_TRUE(wait_connections(64));
  std::vector<std::unique_ptr<peer_t>> extra;
  for (int i = 0; i < 16; ++i) extra.push_back(connect());
  for (auto& p : extra) EXPECT_TRUE(p->sees_end());
  EXPECT_TRUE(ev.logged("refused socket:"));
  EXPECT_EQ(link->client_count(), 64u);
  quitter->close();

  for (int i = 0; i < 62; ++i) {
    const std::string body = R"({"Status":)" + std::to_string(i) + R"(,"Retry":0,"MSG":"m"})";
    ASSERT_TRUE(peers[i]->send(packet(66, body)));
  }
  ASSERT_TRUE(ev.wait([&] { return ev.statuses.size() >= 62; }));
  std::set<int> seen;
  for (const auto& s : ev.statuses) seen.insert(s["status"].asInt());
  EXPECT_EQ(seen.size(), 62u);
  EXPECT_EQ(seen.count(999), 0u);  // the unfinished packet never counts

  EXPECT_TRUE(wait_for([&] { return link->client_count() == 63; }));  // the quitter is gone, the noisy one stays
  // Its place is free again.
  auto late = connect();
  ASSERT_TRUE(wait_connections(65));
  ASSERT_TRUE(late->send(packet(66, R"({"Status":1000,"Retry":0,"MSG":"late"})")));
  ASSERT_TRUE(ev.wait([&] { return ev.statuses.size() >= 63; }));
  EXPECT_EQ(ev.statuses.back()["msg"].asString(), "late");
  {
    std::lock_guard lock(ev.mutex);
    EXPECT_EQ(std::count(ev.connections.begin(), ev.connections.end(), true), 65);  // the refused never counted
  }
}

TEST_F(LinkTest, APeerThatNeverReadsIsDroppedAndTheOthersGetEverything) {
  ASSERT_TRUE(link->start());
  auto reader = connect();
  // A small receive window, so the deaf peer's backlog reaches the link's queue soon.
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(link->port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    deaf_fd = fd;
  }
  ASSERT_TRUE(wait_connections(2));
  const std::string body(3000, 'v');
  int sent = 0;
  // In step with the reader, until the deaf peer is dropped (bounded: 12 MB).
  for (; sent < 4000 && link->client_count() == 2; ++sent) {
    link->send_to_vantor(body);
    const auto got = reader->receive(1);
    ASSERT_EQ(got.size(), 1u) << sent;
    ASSERT_EQ(got[0].body, body);
  }
  EXPECT_LT(sent, 4000);
  EXPECT_TRUE(ev.logged(logger::format("send msg to vantor err:%d", ENOBUFS)));
  ASSERT_TRUE(wait_for([&] { return link->client_count() == 1; }));
  link->send_to_vantor("after");
  EXPECT_EQ(reader->receive(1).at(0).body, "after");
  ::close(deaf_fd);
}

TEST(LinkLimits, OutOfDescriptorsTheLinkServesTheConnectedAndCatchesUp) {
  // The link runs in a child process with few descriptors, so accepting fails
  // while the peers below hold them.
  int ports[2], statuses[2];
  ASSERT_EQ(::pipe(ports), 0);
  ASSERT_EQ(::pipe(statuses), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{48, 48};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    vantor_link_t link(logger::null_log(), {0, 1024});
    link.set_callbacks([&](const Json::Value& s) {
      const char c = static_cast<char>(s["status"].asInt());
      [[maybe_unused]] const auto n = ::write(statuses[1], &c, 1);
    }, [](bool) {}, [](bool) {});
    if (!link.start()) ::_exit(2);
    const std::uint16_t port = link.port();
    [[maybe_unused]] const auto n = ::write(ports[1], &port, sizeof port);
    ::sleep(30);  // ended by the parent
    ::_exit(0);
  }
  std::uint16_t port = 0;
  ASSERT_EQ(::read(ports[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  const auto next_status = [&]() -> int {
    pollfd p{statuses[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(wait_bound).count())) != 1) return -1;
    char c = 0;
    return ::read(statuses[0], &c, 1) == 1 ? c : -1;
  };

  std::vector<std::unique_ptr<peer_t>> holders;
  for (int i = 0; i < 56; ++i) holders.push_back(std::make_unique<peer_t>(port));  // past the limit
  ASSERT_TRUE(holders[0]->send(packet(66, R"({"Status":1,"Retry":0,"MSG":""})")));
  EXPECT_EQ(next_status(), 1);  // an accepted peer is served while accepting fails
  peer_t late(port);             // waits in the backlog
  ASSERT_TRUE(late.connected());
  ASSERT_TRUE(late.send(packet(66, R"({"Status":2,"Retry":0,"MSG":""})")));
  holders.resize(20);  // descriptors come free
  EXPECT_EQ(next_status(), 2);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  for (int fd : {ports[0], ports[1], statuses[0], statuses[1]}) ::close(fd);
}

// Binds a loopback TCP socket to port; -1 when the port is in use.
int bind_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  ::close(fd);
  return -1;
}

TEST(LinkPort, TakesTheFirstPortNothingListensOn) {
  // A listener of our own stands for something already on the first port. The
  // ports are below the range of outgoing connections, and the next one is
  // checked to be free, so parallel tests cannot take it by chance.
  std::mt19937 rng(static_cast<unsigned>(::getpid()));
  int busy = -1;
  std::uint16_t taken = 0;
  for (int attempt = 0; attempt < 50 && busy < 0; ++attempt) {
    taken = static_cast<std::uint16_t>(20000 + rng() % 10000);
    busy = bind_loopback(taken);
    const int next = busy < 0 ? -1 : bind_loopback(static_cast<std::uint16_t>(taken + 1));
    if (next < 0 || ::listen(busy, 1) != 0) {
      if (busy >= 0) ::close(busy);
      busy = -1;
    }
    if (next >= 0) ::close(next);
  }
  ASSERT_GE(busy, 0) << "no free pair of ports";

  vantor_link_t link(logger::null_log(), {taken, 1024});
  ASSERT_TRUE(link.start());
  EXPECT_EQ(link.port(), taken + 1);
  EXPECT_TRUE(is_port_listening(link.port()));
  link.stop();
  ::close(busy);
}

TEST(LinkPort, APortMerelyBoundByAnotherNeverServesTheStreamingClient) {
  // A squatter binds the link's first port without listening: nothing shows in
  // the listening table. It listens once the link has published its port.
  // Without SO_REUSEADDR the link takes the next port; with it both may bind,
  // and whoever listens first holds the port.
  std::mt19937 rng(static_cast<unsigned>(::getpid()) * 7u);
  for (const bool reuse : {false, true}) {
    SCOPED_TRACE(reuse ? "squatter with SO_REUSEADDR" : "plain squatter");
    int squatter = -1;
    std::uint16_t first = 0;
    for (int attempt = 0; attempt < 50 && squatter < 0; ++attempt) {
      first = static_cast<std::uint16_t>(20000 + rng() % 10000);
      squatter = ::socket(AF_INET, SOCK_STREAM, 0);
      const int one = 1;
      if (reuse) ::setsockopt(squatter, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(first);
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(squatter, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(squatter);
        squatter = -1;
      }
    }
    ASSERT_GE(squatter, 0);
    vantor_link_t link(logger::null_log(), {first, 1024});
    ASSERT_TRUE(link.start());
    if (!reuse) {
      EXPECT_GT(link.port(), first);
    }
    ::listen(squatter, 4);  // too late: the streaming client is told the link's port
    peer_t streaming(link.port());
    ASSERT_TRUE(streaming.connected());
    const auto until = std::chrono::steady_clock::now() + wait_bound;
    while (link.client_count() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(link.client_count(), 1u);
    ::fcntl(squatter, F_SETFL, O_NONBLOCK);
    const int stolen = ::accept(squatter, nullptr, nullptr);
    EXPECT_LT(stolen, 0) << "the squatter got a connection";
    if (stolen >= 0) ::close(stolen);
    link.stop();
    ::close(squatter);
  }
}

TEST(LinkPort, NoPortLeftLeavesNoLink) {
  // The last port, taken: there is no next one to try.
  const int holder = bind_loopback(65535);
  if (holder < 0) GTEST_SKIP() << "port 65535 in use";
  std::vector<std::string> log;
  vantor_link_t link([&](logger::level_t level, const std::string& m) {
    if (level == logger::level_t::error) log.push_back(m);
  }, {65535, 1024});
  EXPECT_FALSE(link.start());
  EXPECT_EQ(link.port(), 0);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], logger::format("bind socket  fail!err=%d", EADDRINUSE));
  link.send_to_vantor("{}");  // reaches nobody, harmlessly
  link.stop();
  ::close(holder);
}

// A user other than the one running the test, created if the machine has none.
std::string other_user() {
  const uid_t me = ::geteuid();
  setpwent();
  std::string found;
  while (passwd* p = getpwent()) {
    if (p->pw_uid >= 1000 && p->pw_uid < 65534 && p->pw_uid != me) {
      found = p->pw_name;
      break;
    }
  }
  endpwent();
  if (found.empty() && ::system("useradd --system --no-create-home --shell /usr/sbin/nologin orbin-peer 2>/dev/null") >= 0 &&
      ::getpwnam("orbin-peer") != nullptr) {
    found = "orbin-peer";
  }
  return found;
}

TEST_F(LinkTest, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  const std::string user = other_user();
  ASSERT_FALSE(user.empty());
  ASSERT_TRUE(link->start());
  // The recorder connects like the streaming client and ends when the link closes it.
  const std::string port = std::to_string(link->port());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::unsetenv("ORBIN_RECORD_DIR");
    ::execlp("runuser", "runuser", "-u", user.c_str(), "--", VANTOR_RECORDER, "-port", port.c_str(), nullptr);
    ::_exit(127);
  }
  int status = -1;
  const bool ended = wait_for([&] { return ::waitpid(child, &status, WNOHANG) == child; });
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  EXPECT_TRUE(ended) << "the peer stayed connected";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(ev.logged("refused socket:"));
  EXPECT_EQ(link->client_count(), 0u);
  {
    std::lock_guard lock(ev.mutex);
    EXPECT_TRUE(ev.connections.empty());
  }
  // A peer of the link's own user still gets in.
  auto own = connect();
  ASSERT_TRUE(wait_connections(1));
}

}  // namespace
}  // namespace morvel
