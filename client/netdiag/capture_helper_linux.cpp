// The helper is started with posix_spawn on its absolute path (never looked
// up in PATH), with an empty environment, standard input and error on
// /dev/null and standard output on a pipe that only this thread reads.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "client/netdiag/capture_helper.h"
#include "client/netdiag/capture_report.h"
#include "common/crash/thread_stack.h"

namespace morvel::netdiag {

namespace {

// How often the table is swept while it holds flows.
constexpr auto sweep_interval = std::chrono::seconds(5);
// Flows no packet touched for a minute are dropped, whichever process they
// belonged to, so the table cannot grow without bound.
constexpr auto flow_lifetime = std::chrono::minutes(1);

std::string errno_text(int error) { return std::strerror(error); }

}  // namespace

capture_helper_t::capture_helper_t(flow_table_t& flows, logger::log_func_t log, std::string program)
    : flows_(flows), log_(std::move(log)), program_(std::move(program)) {}

capture_helper_t::~capture_helper_t() { stop(); }

void capture_helper_t::unavailable(const std::string& why) {
  if (logged_unavailable_) return;
  logged_unavailable_ = true;
  log_(logger::level_t::warning, logger::format("traffic capture unavailable (%s): process rates stay 0", why));
}

bool capture_helper_t::start() {
  if (thread_.joinable()) return true;
  if (program_.empty() || program_.front() != '/') {
    unavailable(program_.empty() ? "no capture helper" : "capture helper path not absolute");
    return false;
  }
  struct stat info {};
  if (::stat(program_.c_str(), &info) != 0) {
    unavailable(program_ + ": " + errno_text(errno));
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    unavailable(program_ + ": not a program");
    return false;
  }
  // A new helper greets again (the reading thread is not running here).
  greeted_ = false;
  capturing_ = false;
  int fds[2];
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0 || ::pipe2(fds, O_CLOEXEC) != 0) {
    unavailable(errno_text(errno));
    if (wake_fd_ >= 0) ::close(wake_fd_);
    wake_fd_ = -1;
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  ::posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char* argv[] = {const_cast<char*>(program_.c_str()), nullptr};
  char* environment[] = {nullptr};
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, program_.c_str(), &actions, &attributes, argv, environment);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  ::close(fds[1]);
  if (failed != 0) {
    unavailable(program_ + ": " + errno_text(failed));
    ::close(fds[0]);
    ::close(wake_fd_);
    wake_fd_ = -1;
    return false;
  }
  pid_ = pid;
  pipe_fd_ = fds[0];
  stop_ = false;
  thread_ = morvel::start_thread([this] { run(); });
  return true;
}

void capture_helper_t::stop() {
  stop_ = true;
  if (wake_fd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  end_helper();
  if (wake_fd_ >= 0) ::close(wake_fd_);
  wake_fd_ = -1;
}

// The helper holds nothing worth a gentle end, and one that hangs must not
// hold up the client's exit.
void capture_helper_t::end_helper() {
  if (pipe_fd_ >= 0) ::close(pipe_fd_);
  pipe_fd_ = -1;
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

void capture_helper_t::on_line(std::string_view line) {
  if (!greeted_) {
    if (line == report_greeting) {
      greeted_ = true;
      capturing_ = true;
      log_(logger::level_t::trace, "traffic capture open");
      return;
    }
    if (const auto why = parse_failure(line)) {
      unavailable(*why);
      return;
    }
  } else if (const auto r = parse_report(line)) {
    flows_.add_end(r->sending, {r->protocol, r->local_address, r->remote_address, r->local_port, r->remote_port},
                   r->bytes);
    return;
  }
  if (!logged_bad_line_) {
    logged_bad_line_ = true;
    log_(logger::level_t::warning, "traffic capture: ignored a line the helper should not have sent");
  }
}

void capture_helper_t::run() {
  report_lines_t lines([this](std::string_view line) { on_line(line); });
  char buffer[65536];
  using clock = flow_table_t::clock_t;
  auto next_sweep = clock::now() + sweep_interval;
  // At rest (no flows, no reports) the thread sleeps until the helper writes
  // instead of waking on a clock.
  while (!stop_.load()) {
    pollfd p[2] = {{wake_fd_, POLLIN, 0}, {pipe_fd_, POLLIN, 0}};
    int timeout = -1;
    if (flows_.size() != 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_sweep - clock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }
    const int ready = ::poll(p, pipe_fd_ >= 0 ? 2 : 1, timeout);
    if (stop_.load()) break;
    const auto now = clock::now();
    if (timeout < 0) {
      // Asleep until now, with nothing to sweep: the next sweep is one interval on.
      next_sweep = now + sweep_interval;
    } else if (now >= next_sweep) {
      flows_.expire_unseen(now - flow_lifetime);
      next_sweep = now + sweep_interval;
    }
    if (ready <= 0 || pipe_fd_ < 0 || (p[1].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t n = ::read(pipe_fd_, buffer, sizeof buffer);
    if (n > 0) {
      lines.feed(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // The helper ended (or its pipe failed): what was counted stays until it expires.
    if (!greeted_) unavailable("capture helper ended");
    else log_(logger::level_t::warning, "traffic capture ended: process rates stay 0");
    capturing_ = false;
    end_helper();
  }
}

}  // namespace morvel::netdiag
