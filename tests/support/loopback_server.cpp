/*
 * Runs a one-thread HTTP/1.1 server on a kernel-chosen loopback port: the constructor binds and
 * starts serve(), which accepts one connection at a time and hands it to answer(). Pages,
 * redirects and the query strings collected from /report sit in maps guarded by mutex_, so tests
 * may change and read them while the thread runs. The destructor sets stopping_, which serve
 * notices within one 50 ms poll, then joins before closing the socket.
 */
#include "tests/support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace orbin_test {

// Turns %XX into its byte and + into a space, so "a+b%21" gives "a b!"; a % with fewer than two
// characters after it is copied as is.
std::string url_decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

loopback_server_t::loopback_server_t(std::string host) : host_(std::move(host)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // sin_port stays zero, so bind picks a free port, which getsockname reads back into port_.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_fd_, 16) != 0)
    throw std::runtime_error("loopback server: cannot listen");
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

loopback_server_t::~loopback_server_t() {
  stopping_ = true;
  thread_.join();
  close(listen_fd_);
}

void loopback_server_t::add_page(const std::string& path, const std::string& html, bool cors) {
  std::lock_guard lock(mutex_);
  // Paths under /nocors/ never get the CORS header, whatever cors says.
  pages_[path] = {html, cors && path.rfind("/nocors/", 0) != 0};
}

void loopback_server_t::add_redirect(const std::string& path, const std::string& location) {
  std::lock_guard lock(mutex_);
  redirects_[path] = location;
}

std::vector<std::string> loopback_server_t::reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

void loopback_server_t::serve() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    answer(fd);
    close(fd);
  }
}

void loopback_server_t::answer(int fd) {
  std::string request;
  char buf[4096];
  // Reads only up to the blank line that ends the headers; gives up if nothing arrives for 2 s or
  // the peer closes.
  while (request.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) return;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return;
    request.append(buf, static_cast<std::size_t>(n));
  }
  const auto sp1 = request.find(' ');
  const auto sp2 = request.find(' ', sp1 + 1);
  // "GET /a?x=1 HTTP/1.1" gives path "/a" and query "x=1".
  const std::string target = request.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string path = target.substr(0, target.find('?'));
  const std::string query = target.find('?') == std::string::npos ? "" : target.substr(target.find('?') + 1);

  std::string status = "200 OK", body, type = "text/html; charset=utf-8", location;
  // Kept for reports, redirects and 404s; a registered page uses its stored flag instead.
  bool cors = path.rfind("/nocors/", 0) != 0;
  {
    std::lock_guard lock(mutex_);
    if (path == "/report") {
      reports_.push_back(url_decode(query));
      type = "text/plain";
    } else if (const auto to = redirects_.find(path); to != redirects_.end()) {
      status = "302 Found";
      // The leading CRLF lets this be spliced into the reply headers as is.
      location = "\r\nLocation: " + to->second;
    } else if (const auto it = pages_.find(path); it != pages_.end()) {
      body = it->second.first;
      cors = it->second.second;
    } else {
      status = "404 Not Found";
      body = "not found";
    }
  }
  const std::string reply = "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nCache-Control: no-store" +
                            (cors ? "\r\nAccess-Control-Allow-Origin: *" : "") + location + "\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  std::size_t sent = 0;
  while (sent < reply.size()) {
    const ssize_t n = write(fd, reply.data() + sent, reply.size() - sent);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace orbin_test
