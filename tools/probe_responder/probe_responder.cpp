/*
 * Serves the HTTP probe over IPv4 TCP. The constructor binds and listens, then an acceptor thread
 * gives each accepted connection a thread of its own. That thread reads requests one after
 * another, counts those for OPTIONS /ping and, unless silent, answers them with the chosen status
 * (and anything else with 404). Every wait also polls the read end of a pipe, so the one byte
 * stop() writes there ends all waits. stop() then joins the acceptor before the connection
 * threads, under the mutex that guards the connection list.
 */
#include "tools/probe_responder/probe_responder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/http/status.h"

namespace orbin_tools {

namespace {

// A request head longer than this drops the connection; the check comes before each read, so the
// buffer can pass it by up to one 4096-byte chunk.
constexpr std::size_t max_header = 8192;
// 1 << 20 bytes: a larger Content-Length drops the connection before its body is read.
constexpr std::size_t max_body = 1 << 20;
constexpr int idle_ms = 15'000;   // as the probe's Keep-Alive asks
constexpr std::size_t max_connections = 64;

// Goes through unsigned char so bytes above 127 are valid arguments to tolower.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A code that reason_phrase has no text for is sent with the reason "Status".
std::string answer(int status) {
  std::string_view reason = http::reason_phrase(static_cast<http::status_t>(status));
  if (reason.empty()) reason = "Status";
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  // 204 carries no body and no length; every other answer says its body is empty.
  if (status != 204) text += "Content-Length: 0\r\n";
  return text + "\r\n";
}

}  // namespace

struct probe_responder_t::impl {
  responder_options_t options;
  int listen_fd = -1;
  int wake[2] = {-1, -1};  // written once on stop; every poll watches it
  std::uint16_t port = 0;
  std::atomic<std::uint64_t> pings{0};
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::mutex mutex;
  struct connection_t {
    int fd;
    std::thread thread;
    std::atomic<bool> done{false};
  };
  // A list, so erasing one finished connection leaves the other elements in place; each thread
  // holds a reference to its own element.
  std::list<connection_t> connections;

  // Waits for data on fd or the stop signal; false on stop, time-out or error.
  bool wait_readable(int fd, int timeout_ms) const {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    for (;;) {
      const int n = ::poll(p, 2, timeout_ms);
      if (n < 0 && errno == EINTR) continue;
      // True only for data, hang-up or error on fd while the pipe is quiet; the wake byte is never
      // read, so after stop every call returns false at once.
      return n > 0 && (p[1].revents == 0) && (p[0].revents & (POLLIN | POLLHUP | POLLERR));
    }
  }

  void serve(int fd) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      const auto end = buffer.find("\r\n\r\n");
      if (end == std::string::npos) {
        // Without a full head, it gives up when the head passes max_header or nothing arrives
        // within idle_ms; recv returning 0 means the peer closed.
        if (buffer.size() > max_header || !wait_readable(fd, idle_ms)) return;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      const std::string head = buffer.substr(0, end);
      buffer.erase(0, end + 4);
      const std::string request_line = head.substr(0, head.find("\r\n"));
      const std::string lower_head = lower(head);
      std::size_t length = 0;
      if (const auto at = lower_head.find("\r\ncontent-length:"); at != std::string::npos) {
        // 17 is the length of "\r\ncontent-length:"; strtoul skips the spaces after it, and a head
        // without the field means an empty body.
        length = std::strtoul(lower_head.c_str() + at + 17, nullptr, 10);
        if (length > max_body) return;
      }
      while (buffer.size() < length) {
        if (!wait_readable(fd, idle_ms)) return;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      // The body is thrown away, so a pipelined request that followed starts at the front of the
      // buffer.
      buffer.erase(0, length);
      const bool is_ping = request_line.rfind("OPTIONS /ping ", 0) == 0;
      if (is_ping) ++pings;
      // A silent responder still counts pings and keeps the connection open.
      if (options.silent) continue;
      const std::string reply = answer(is_ping ? options.status : 404);
      // MSG_NOSIGNAL turns a peer that already closed into a failed send instead of SIGPIPE; a
      // short send also ends the connection.
      if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) return;
      // Only the exact lower-cased text "connection: close" ends the connection after answering.
      if (lower_head.find("\r\nconnection: close") != std::string::npos) return;
    }
  }

  // Called with the mutex held; it joins only threads that have set done, so no join here waits
  // long.
  void reap_finished() {
    for (auto it = connections.begin(); it != connections.end();) {
      if (it->done.load()) {
        it->thread.join();
        ::close(it->fd);
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }

  void accept_loop() {
    while (!stopping.load()) {
      // Polls a second at a time so finished connections are reaped while no one connects; after a
      // stop the loop test ends it.
      if (!wait_readable(listen_fd, 1000)) {
        std::lock_guard lock(mutex);
        reap_finished();
        continue;
      }
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      std::lock_guard lock(mutex);
      reap_finished();
      // A stop that arrived after the poll closes the new socket instead of starting a thread.
      if (connections.size() >= max_connections || stopping.load()) {
        ::close(fd);
        continue;
      }
      connection_t& c = connections.emplace_back();
      c.fd = fd;
      // The thread only shuts its socket down; the fd is closed by whoever joins the thread, so
      // the descriptor number stays taken until then.
      c.thread = std::thread([this, &c] {
        serve(c.fd);
        ::shutdown(c.fd, SHUT_RDWR);
        c.done.store(true);
      });
    }
  }
};

probe_responder_t::probe_responder_t(responder_options_t options) : impl_(std::make_unique<impl>()) {
  impl& d = *impl_;
  d.options = std::move(options);
  if (::pipe2(d.wake, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  d.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (d.listen_fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  // SO_REUSEADDR lets a restarted responder bind the port while old connections linger in
  // TIME_WAIT.
  const int on = 1;
  ::setsockopt(d.listen_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(d.options.port);
  if (::inet_pton(AF_INET, d.options.address.c_str(), &address.sin_addr) != 1) {
    throw std::system_error(EINVAL, std::generic_category(), "address " + d.options.address);
  }
  if (::bind(d.listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(d.listen_fd, 64) != 0) {
    const int error = errno;
    ::close(d.listen_fd);
    ::close(d.wake[0]);
    ::close(d.wake[1]);
    throw std::system_error(error, std::generic_category(),
                            "listen on " + d.options.address + ":" + std::to_string(d.options.port));
  }
  // getsockname reports the port actually bound, which differs from options.port when that was 0.
  socklen_t length = sizeof address;
  ::getsockname(d.listen_fd, reinterpret_cast<sockaddr*>(&address), &length);
  d.port = ntohs(address.sin_port);
  d.acceptor = std::thread([&d] { d.accept_loop(); });
}

probe_responder_t::~probe_responder_t() { stop(); }

std::uint16_t probe_responder_t::port() const { return impl_->port; }

std::uint64_t probe_responder_t::ping_requests() const { return impl_->pings.load(); }

void probe_responder_t::stop() {
  impl& d = *impl_;
  // Only the first call does the work; the destructor's call after an explicit stop returns here.
  if (d.stopping.exchange(true)) return;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(d.wake[1], &byte, 1);
  // The acceptor is joined first, so no connection can be added while the loop below joins them.
  if (d.acceptor.joinable()) d.acceptor.join();
  {
    std::lock_guard lock(d.mutex);
    for (auto& c : d.connections) {
      c.thread.join();
      ::close(c.fd);
    }
    d.connections.clear();
  }
  ::close(d.listen_fd);
  ::close(d.wake[0]);
  ::close(d.wake[1]);
}

}  // namespace orbin_tools
