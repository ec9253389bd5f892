// The service's socket side with a run the test holds at a gate, and real
// askers on a local socket.
#include "updater/service/update_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/http/testing/test_ca.h"
#include "updater/service/service_protocol.h"
#include "updater/service/service_watch.h"

namespace morvel::update_service {
namespace {

using namespace std::chrono_literals;

// Generous: the bound for a loaded machine, not a measurement.
constexpr int wait_ms = 20'000;

int listen_at(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) return -1;
  return fd;
}

int connect_to(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? fd : -1;
}

void say(int fd, const std::string& text) { ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size())); }

// The next line, or "EOF" when the server closed the connection.
std::string next_line(int fd, std::string& buffer) {
  for (;;) {
    if (const auto nl = buffer.find('\n'); nl != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return line;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) != 1) return "TIMEOUT";
    char b[256];
    const ssize_t n = ::recv(fd, b, sizeof b, 0);
    if (n <= 0) return "EOF";
    buffer.append(b, static_cast<std::size_t>(n));
  }
}

class UpdateServerTest : public ::testing::Test {
 protected:
  http::testing::temp_dir_t dir_;
  std::string path_ = (dir_.path() / "update.sock").string();
  int listen_fd_ = listen_at(path_);

  std::mutex mutex_;
  std::condition_variable cv_;
  int runs_ = 0;
  bool open_ = false;       // the gate the run waits at
  bool throw_ = false;      // the next run raises instead of reporting its end
  std::vector<std::string> log_;
  std::thread serving_;
  int result_ = -1;

  void serve(update_server_t::options_t options) {
    serving_ = std::thread([this, options] {
      update_server_t server(listen_fd_, [this](const progress_func_t& progress) { run(progress); },
                             [this](logger::level_t, const std::string& text) {
                               std::lock_guard lock(mutex_);
                               log_.push_back(text);
                             },
                             options);
      result_ = server.serve();
    });
  }

  void run(const progress_func_t& progress) {
    {
      std::lock_guard lock(mutex_);
      ++runs_;
    }
    progress(update_stauts_t::checking, 0, 3);
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return open_; });
      open_ = false;
      if (throw_) throw std::runtime_error("broken");
    }
    progress(update_stauts_t::downloading, 1, 3);
    progress(update_stauts_t::finished, 3, 3);
  }

  void release() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  int runs() {
    std::lock_guard lock(mutex_);
    return runs_;
  }

  void TearDown() override {
    release();
    if (serving_.joinable()) serving_.join();
    ::close(listen_fd_);
  }
};

TEST_F(UpdateServerTest, AskersOfOneRunHearItWholeAndTheNextAskStartsAnother) {
  ASSERT_GE(listen_fd_, 0);
  serve({true, 100ms, 10s});  // the timer's start: a run without an asker
  const int a = connect_to(path_), b = connect_to(path_);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  say(a, "check\n");
  say(b, "ch");
  say(b, "eck\n");
  std::string ba, bb;
  // Joining the run going on: the bar's range first.
  EXPECT_EQ(next_line(a, ba), "status 0 0 3");
  EXPECT_EQ(next_line(b, bb), "status 0 0 3");
  // Connected, not asking yet: it keeps the service from ending when idle.
  const int c = connect_to(path_);
  ASSERT_GE(c, 0);
  release();
  for (auto [fd, buf] : {std::pair{a, &ba}, std::pair{b, &bb}}) {
    EXPECT_EQ(next_line(fd, *buf), "status 1 1 3");
    EXPECT_EQ(next_line(fd, *buf), "status 3 3 3");
    EXPECT_EQ(next_line(fd, *buf), "EOF");
    ::close(fd);
  }
  EXPECT_EQ(runs(), 1);

  // After the run: a new check is a new run, and a run that breaks still
  // ends as failed for its asker.
  {
    std::lock_guard lock(mutex_);
    throw_ = true;
  }
  say(c, "check\n");
  std::string bc;
  EXPECT_EQ(next_line(c, bc), "status 0 0 3");
  release();
  EXPECT_EQ(next_line(c, bc), "status 5 0 3");
  EXPECT_EQ(next_line(c, bc), "EOF");
  ::close(c);
  EXPECT_EQ(runs(), 2);

  // Idle again: the service ends, systemd starts it at the next ask.
  serving_.join();
  EXPECT_EQ(result_, 0);
}

TEST_F(UpdateServerTest, AnythingButACheckIsDroppedAndStartsNothing) {
  ASSERT_GE(listen_fd_, 0);
  serve({false, 5s, 300ms});
  for (const std::string& request : {std::string("update /etc/passwd\n"), std::string(max_line + 10, 'c'),
                                    std::string("")}) {
    const int fd = connect_to(path_);
    ASSERT_GE(fd, 0);
    if (!request.empty()) say(fd, request);
    std::string buf;
    // Refused at once, or (saying nothing) after the request's time.
    EXPECT_EQ(next_line(fd, buf), "EOF") << request;
    ::close(fd);
  }
  EXPECT_EQ(runs(), 0);
  const int fd = connect_to(path_);
  say(fd, "check\n");
  std::string buf;
  EXPECT_EQ(next_line(fd, buf), "status 0 0 3");
  release();
  EXPECT_EQ(next_line(fd, buf), "status 1 1 3");
  ::close(fd);
}

// The session's side: follows the run to its end, and only root's service counts.
TEST_F(UpdateServerTest, AWatcherFollowsTheRunFromARootService) {
  ASSERT_GE(listen_fd_, 0);
  serve({false, 5s, 10s});
  service_watch_t watch;
  if (::geteuid() != 0) {
    EXPECT_FALSE(watch.connect(path_));
    EXPECT_NE(watch.error().find("not root's"), std::string::npos) << watch.error();
    return;
  }
  ASSERT_TRUE(watch.connect(path_)) << watch.error();
  std::vector<std::string> seen;
  std::thread opener([this] {
    while (runs() == 0) std::this_thread::sleep_for(10ms);
    release();
  });
  const auto last = watch.follow(
      [&](update_stauts_t s, std::uint32_t c, std::uint32_t t) { seen.push_back(status_line({s, c, t})); }, 20s);
  opener.join();
  ASSERT_TRUE(last) << watch.error();
  EXPECT_EQ(last->status, update_stauts_t::finished);
  EXPECT_EQ(seen, (std::vector<std::string>{"status 0 0 3\n", "status 1 1 3\n"}));

  service_watch_t nobody;
  EXPECT_FALSE(nobody.connect((dir_.path() / "none.sock").string()));
  EXPECT_NE(nobody.error().find("No such file"), std::string::npos) << nobody.error();
}

// A watcher whose client can start as it is: the run's checks have the start
// bound in total, so a run held there is left to go on without it.
TEST_F(UpdateServerTest, AWatcherWithAStartBoundLeavesARunHeldInItsChecks) {
  ASSERT_GE(listen_fd_, 0);
  if (::geteuid() != 0) GTEST_SKIP() << "only root's service is followed";
  serve({false, 5s, 10s});
  service_watch_t watch;
  ASSERT_TRUE(watch.connect(path_, 1s)) << watch.error();
  start_bound_t bound(1s);
  std::vector<update_stauts_t> seen;
  const auto last = watch.follow([&](update_stauts_t s, std::uint32_t, std::uint32_t) { seen.push_back(s); }, 20s, &bound);
  EXPECT_FALSE(last);
  EXPECT_TRUE(bound.gave_up());
  EXPECT_NE(watch.error().find("the update service's checks gave up after 1 s"), std::string::npos) << watch.error();
  for (const auto s : seen) EXPECT_EQ(s, update_stauts_t::checking);
}

}  // namespace
}  // namespace morvel::update_service
