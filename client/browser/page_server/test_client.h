// Blocking loopback HTTP client for the page server's tests: raw sockets, so
// tests control every byte that goes out and see every byte that comes back.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace morvel::page::testing {

struct response_t {
  int status = 0;
  std::string status_line;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;

  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class client_t {
 public:
  client_t() = default;
  explicit client_t(std::uint16_t port, const char* address = "127.0.0.1") { connect(port, address); }
  client_t(const client_t&) = delete;
  client_t& operator=(const client_t&) = delete;
  client_t(client_t&& other) noexcept : fd_(other.fd_), pending_(std::move(other.pending_)) { other.fd_ = -1; }
  ~client_t() { close(); }

  // Connect errno, 0 on success.
  // A small `receive_buffer` (bytes) keeps the kernel from buffering much
  // on this side.
  int connect(std::uint16_t port, const char* address = "127.0.0.1", int receive_buffer = 0) {
    if (!open()) return errno;
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    return connect_opened(port, address);
  }

  // The two halves of connect, for tests that need the socket before connecting.
  bool open() {
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd_ >= 0;
  }

  int connect_opened(std::uint16_t port, const char* address = "127.0.0.1") {
    // A safety net so a broken server fails the test instead of hanging it.
    timeval tv{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      const int err = errno;
      close();
      return err;
    }
    return 0;
  }

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool send(const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Reads one response; `head_only` for answers to HEAD. Nothing when the
  // connection ends (or times out) before a whole response arrived.
  std::optional<response_t> read_response(bool head_only = false) {
    std::size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return std::nullopt;
    }
    response_t r;
    const std::string head = pending_.substr(0, end + 2);
    pending_.erase(0, end + 4);
    std::size_t pos = head.find("\r\n");
    r.status_line = head.substr(0, pos);
    if (r.status_line.size() >= 12) r.status = std::stoi(r.status_line.substr(9, 3));
    pos += 2;
    while (pos < head.size()) {
      const std::size_t next = head.find("\r\n", pos);
      const std::string line = head.substr(pos, next - pos);
      const std::size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers[name] = value;
      pos = next + 2;
    }
    if (head_only) return r;
    const std::size_t length = std::stoull(r.header("content-length").empty() ? "0" : r.header("content-length"));
    while (pending_.size() < length) {
      if (!fill()) return std::nullopt;
    }
    r.body = pending_.substr(0, length);
    pending_.erase(0, length);
    return r;
  }

  // True when the peer has closed (orderly or by reset) and nothing more is
  // buffered; waits for it at most the receive safety time-out.
  bool closed_by_peer() {
    if (!pending_.empty()) return false;
    char c;
    const ssize_t n = ::recv(fd_, &c, 1, 0);
    if (n == 0) return true;
    if (n < 0 && (errno == ECONNRESET || errno == EPIPE)) return true;
    if (n > 0) pending_.push_back(c);
    return false;
  }

  // Waits, without reading, until the peer closes or resets the connection;
  // false after the safety time-out.
  bool wait_hangup() {
    pollfd p{fd_, POLLRDHUP, 0};
    return ::poll(&p, 1, 30000) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

  // True when the peer closed already, without waiting.
  bool peer_closed_now() {
    char c;
    const ssize_t n = ::recv(fd_, &c, 1, MSG_DONTWAIT | MSG_PEEK);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  bool fill() {
    char buffer[65536];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string pending_;
};

// The Host header a page of the server at `port` sends.
inline std::string host(std::uint16_t port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

inline std::string get(std::uint16_t port, const std::string& target, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\n" + host(port) + extra + "\r\n";
}

// True when a TCP socket of that family can be bound to the port right now
// (no listener, no connection, no TIME_WAIT holding it).
inline bool bindable(int family, std::uint16_t port) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  bool ok = false;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  } else {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_any;
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ::close(fd);
  return ok;
}

// Waits until something accepts connections on the port (the server runs on
// another thread); false if it never does.
inline bool wait_for_listener(std::uint16_t port) {
  for (int i = 0; i < 500; ++i) {
    client_t probe;
    if (probe.connect(port) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace morvel::page::testing
