/*
 * The asking end: connect opens the service's Unix stream socket, accepts only a root peer and
 * sends the check request; follow then reads status lines until the final one, an end of stream,
 * bad data or a time-out. fd_ stays open until destruction and error_ holds the last failure's
 * reason.
 */
#include "updater/service/service_watch.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace morvel::update_service {

service_watch_t::~service_watch_t() {
  if (fd_ >= 0) ::close(fd_);
}

bool service_watch_t::connect(const std::string& socket_path, std::chrono::milliseconds limit) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs one byte to spare so the zero-filled address stays terminated.
  if (socket_path.empty() || socket_path.size() >= sizeof addr.sun_path) {
    error_ = "bad socket path";
    return false;
  }
  std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Example: a limit of 1500 ms gives a time-out of 1 s and 500000 µs.
  if (fd_ >= 0 && limit.count() > 0) {
    // A local connect waits for room in the listener's queue as long as the
    // send time-out allows.
    timeval tv{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    error_ = socket_path + ": " + std::strerror(errno);
    return false;
  }
  // Only root's service answers for the installation; any other listener
  // at that name is not it.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != 0) {
    error_ = socket_path + ": the listener is not root's";
    return false;
  }
  const std::string request = std::string(check_request) + "\n";
  // A short send counts as failure; MSG_NOSIGNAL turns a closed peer into an error instead of
  // SIGPIPE.
  if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    error_ = socket_path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::optional<report_t> service_watch_t::follow(const progress_func_t& progress,
                                                std::chrono::milliseconds quiet_limit, start_bound_t* bound) {
  line_reader_t reader;
  char buf[512];
  bool checking = true;
  if (bound) {
    bound->begin_checks();
    quiet_limit = std::min(quiet_limit, std::chrono::duration_cast<std::chrono::milliseconds>(bound->bound()));
  }
  for (;;) {
    std::chrono::milliseconds wait = quiet_limit;
    // While the run is still checking, the wait also stops at what is left of the checks' time.
    if (bound && checking) wait = std::min(wait, bound->checks_left());
    pollfd p{fd_, POLLIN, 0};
    // With nothing left to wait, poll is skipped and the case is treated as a time-out.
    const int ready = wait.count() <= 0 ? 0 : ::poll(&p, 1, static_cast<int>(wait.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      // While checking under a bound, only the bound's time ends the wait; a quiet spell shorter
      // than that just loops.
      if (bound && checking && !bound->checks_over()) continue;  // woke early
      if (bound) bound->note_gave_up();
      error_ = bound && checking
                   ? "the update service's checks gave up after " + std::to_string(bound->bound().count() / 1000) + " s"
                   : "no word from the update service for " + std::to_string(wait.count() / 1000) + " s";
      return std::nullopt;
    }
    // A failed poll falls through with poll's errno and ends as an error below.
    const ssize_t n = ready < 0 ? -1 : ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n == 0 ? "the update service ended the connection before the run ended" : std::strerror(errno);
      return std::nullopt;
    }
    for (const std::string& line : reader.feed(std::string_view(buf, static_cast<std::size_t>(n)))) {
      const auto report = parse_status_line(line);
      if (!report) {
        error_ = "the update service said something unknown";
        return std::nullopt;
      }
      // The final report is returned, not passed to progress.
      if (is_final(report->status)) return report;
      // The first report of another status ends the checks before progress sees it.
      if (bound && checking && report->status != update_stauts_t::checking) {
        checking = false;
        bound->end_checks();
      }
      if (progress) progress(report->status, report->current, report->total);
    }
    if (reader.bad()) {
      error_ = "the update service sent an overlong line";
      return std::nullopt;
    }
  }
}

}  // namespace morvel::update_service
