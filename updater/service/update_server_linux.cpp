/*
 * Serves check requests on one thread with poll while a worker thread performs the run. The
 * worker's progress calls queue reports under a mutex and write a byte to a wake pipe; the serving
 * loop drains the queue, forwards each report to askers that sent their request and, once the
 * worker has ended, joins it and closes those askers. serve returns after idle_limit with neither
 * a run nor an asker.
 */
#include "updater/service/update_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "updater/service/service_protocol.h"

namespace morvel::update_service {

using logger::level_t;
using clock_t_ = std::chrono::steady_clock;

namespace {

// More at once are closed at once: the descriptors stay bounded whatever a
// local user opens.
constexpr std::size_t max_askers = 128;

// One accepted connection; asked turns true after a valid request, and deadline bounds the wait
// for it.
struct asker_t {
  int fd = -1;
  line_reader_t reader;
  bool asked = false;
  clock_t_::time_point deadline;
};

// The asker's account, for the log.
std::string peer_text(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return "unknown";
  return "uid " + std::to_string(cred.uid) + " pid " + std::to_string(cred.pid);
}

}  // namespace

struct update_server_t::impl {
  impl(int fd, run_func_t r, logger::log_func_t l, options_t o)
      : listen_fd(fd), run(std::move(r)), log(std::move(l)), options(o) {}

  int listen_fd;
  run_func_t run;
  logger::log_func_t log;
  options_t options;
  // The wake pipe: the worker writes to [1], and the serving loop polls and reads [0].
  int wake[2] = {-1, -1};

  std::vector<asker_t> askers;
  std::thread worker;
  bool running = false;
  // Set by the first final report of a run; later reports of that run are dropped.
  bool final_sent = false;
  std::optional<report_t> range;   // the last checking report with current 0
  std::optional<report_t> latest;
  // Moved on whenever an asker closes and when a run ends; serve compares it with idle_limit.
  clock_t_::time_point idle_since = clock_t_::now();

  // Filled by the worker, emptied by serve().
  std::mutex mutex;
  std::deque<report_t> reports;
  // Set after the worker's last report is queued, under the same lock, so a drain that sees it
  // also holds every report.
  bool run_ended = false;

  void say(level_t level, const std::string& text) const {
    if (log) log(level, "[update service] " + text);
  }

  // Erasing shifts later askers down, so callers walk the vector from the back.
  void close_asker(std::size_t i) {
    idle_since = clock_t_::now();
    ::close(askers[i].fd);
    askers.erase(askers.begin() + static_cast<std::ptrdiff_t>(i));
  }

  // False when the asker could not take the line (it goes).
  static bool send_line(const asker_t& a, const std::string& line) {
    // Non-blocking: an asker that stops reading fills its socket buffer and is dropped instead of
    // stalling every other asker.
    const ssize_t n = ::send(a.fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return n == static_cast<ssize_t>(line.size());
  }

  void broadcast(const report_t& r) {
    const std::string line = status_line(r);
    for (std::size_t i = askers.size(); i-- > 0;) {
      if (askers[i].asked && !send_line(askers[i], line)) close_asker(i);
    }
  }

  // Only reached with no joinable worker, at the first start or after drain joined the last one;
  // assigning over a joinable std::thread would terminate the program.
  void start_run() {
    running = true;
    final_sent = false;
    range.reset();
    latest.reset();
    {
      std::lock_guard<std::mutex> lock(mutex);
      reports.clear();
      run_ended = false;
    }
    say(level_t::info, "update run starts");
    worker = std::thread([this] {
      const progress_func_t progress = [this](update_stauts_t s, std::uint32_t current, std::uint32_t total) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          reports.push_back({s, current, total});
        }
        poke();
      };
      // Exceptions are caught so run_ended is always set and the loop always hears the end.
      try {
        run(progress);
      } catch (const std::exception& e) {
        say(level_t::error, std::string("update run error[") + e.what() + "]");
      } catch (...) {
        say(level_t::error, "update run error[unknown]");
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        run_ended = true;
      }
      poke();
    });
  }

  void poke() const {
    const char c = 1;
    // The pipe is non-blocking, so a full pipe drops the byte without stalling the worker; a full
    // pipe is already readable, so serve wakes anyway.
    [[maybe_unused]] const ssize_t n = ::write(wake[1], &c, 1);
  }

  // Hands the worker's reports to the askers; ends the run when it ended.
  void drain() {
    char buf[256];
    while (::read(wake[0], buf, sizeof buf) > 0) {
    }
    std::deque<report_t> got;
    bool ended = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      got.swap(reports);
      ended = run_ended;
    }
    for (const report_t& r : got) {
      if (final_sent) break;
      if (r.status == update_stauts_t::checking && r.current == 0) range = r;
      latest = r;
      broadcast(r);
      final_sent = is_final(r.status);
    }
    if (!ended) return;
    // run_ended is set just before the worker's last poke, so this join waits for little more than
    // that.
    worker.join();
    running = false;
    // A run that ended without its final word still ends as failed for its askers.
    if (!final_sent) broadcast({update_stauts_t::failed, latest ? latest->current : 0, latest ? latest->total : 0});
    say(level_t::info, "update run ended");
    // Only askers that asked are closed; ones still to send their request stay and may start the
    // next run.
    for (std::size_t i = askers.size(); i-- > 0;) {
      if (askers[i].asked) close_asker(i);
    }
    idle_since = clock_t_::now();
  }

  void accept_askers() {
    for (;;) {
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      if (askers.size() >= max_askers) {
        ::close(fd);
        continue;
      }
      asker_t a;
      a.fd = fd;
      a.deadline = clock_t_::now() + options.request_limit;
      askers.push_back(std::move(a));
    }
  }

  void read_asker(std::size_t i) {
    asker_t& a = askers[i];
    char buf[max_line];
    const ssize_t n = ::recv(a.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      close_asker(i);
      return;
    }
    if (n < 0) return;
    // Bytes after the request are still read and dropped; left unread they would keep poll
    // reporting the asker.
    if (a.asked) return;  // nothing more to say after the request
    const auto lines = a.reader.feed(std::string_view(buf, static_cast<std::size_t>(n)));
    if (a.reader.bad() || (!lines.empty() && lines.front() != check_request)) {
      say(level_t::warning, "refused a request from " + peer_text(a.fd));
      close_asker(i);
      return;
    }
    if (lines.empty()) return;
    a.asked = true;
    say(level_t::info, "check asked by " + peer_text(a.fd) + (running ? ", watching the run going on" : ""));
    if (!running) {
      start_run();
      return;
    }
    // The bar's range first, then where the run stands.
    const bool latest_is_range = range && latest && latest->status == range->status &&
                                 latest->current == range->current && latest->total == range->total;
    // Nothing is sent when the run has not reported yet; later reports reach this asker through
    // broadcast.
    if (range && !send_line(a, status_line(*range))) return close_asker(i);
    if (latest && !latest_is_range && !send_line(a, status_line(*latest))) close_asker(i);
  }

  int serve() {
    if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
      say(level_t::error, std::string("no wake pipe: ") + std::strerror(errno));
      return 1;
    }
    ::fcntl(listen_fd, F_SETFL, ::fcntl(listen_fd, F_GETFL) | O_NONBLOCK);
    if (options.run_at_start) start_run();
    for (;;) {
      const auto now = clock_t_::now();
      // Askers that never asked go after their time.
      for (std::size_t i = askers.size(); i-- > 0;) {
        if (!askers[i].asked && now >= askers[i].deadline) {
          say(level_t::warning, "dropped a silent asker (" + peer_text(askers[i].fd) + ")");
          close_asker(i);
        }
      }
      if (!running && askers.empty() && now - idle_since >= options.idle_limit) return 0;
      // While a run or asker exists the loop still wakes at least every request_limit; an unasked
      // asker's deadline can bring that earlier.
      auto next = running || !askers.empty() ? now + options.request_limit : idle_since + options.idle_limit;
      for (const auto& a : askers) {
        if (!a.asked && a.deadline < next) next = a.deadline;
      }
      // One millisecond more because the cast truncates: a deadline 0.6 ms away would otherwise
      // give a wait of 0 and a busy loop.
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;

      std::vector<pollfd> fds = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      for (const auto& a : askers) fds.push_back({a.fd, POLLIN, 0});
      const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait, 1)));
      if (ready < 0) {
        if (errno == EINTR) continue;
        say(level_t::error, std::string("poll: ") + std::strerror(errno));
        return 1;
      }
      if (fds[1].revents != 0) drain();
      // From the back, so closing one leaves the others' positions alone.
      for (std::size_t i = fds.size(); i-- > 2;) {
        const std::size_t k = i - 2;
        // drain may have closed askers and shifted them, so an entry is read only while its
        // descriptor still matches.
        if (fds[i].revents != 0 && k < askers.size() && askers[k].fd == fds[i].fd) read_asker(k);
      }
      // Accepted last, so new askers cannot disturb the indexes used above.
      if (fds[0].revents & POLLIN) accept_askers();
      if (fds[0].revents & (POLLERR | POLLNVAL)) {
        say(level_t::error, "the listening socket failed");
        return 1;
      }
    }
  }

  ~impl() {
    // Joins before closing the pipe, since the worker's progress still writes to wake[1].
    if (worker.joinable()) worker.join();
    for (auto& a : askers) ::close(a.fd);
    if (wake[0] >= 0) ::close(wake[0]);
    if (wake[1] >= 0) ::close(wake[1]);
  }
};

update_server_t::update_server_t(int listen_fd, run_func_t run, logger::log_func_t log, options_t options)
    : impl_(new impl(listen_fd, std::move(run), std::move(log), options)) {}

update_server_t::~update_server_t() { delete impl_; }

int update_server_t::serve() { return impl_->serve(); }

}  // namespace morvel::update_service
