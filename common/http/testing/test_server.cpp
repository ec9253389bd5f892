/*
 * Runs a loopback HTTP or HTTPS server for tests. An accept thread starts one worker thread per
 * connection. Each worker reads a single request (head plus Content-Length body), records it, asks
 * the handler for a response_t, and writes the response's steps with their pauses before closing
 * the connection. The stopping flag, sockets, workers and recorded requests are shared under one
 * mutex. stop sets the flag, shuts down every socket to unblock pending I/O, wakes sleeping
 * workers and joins all threads.
 */
#include "common/http/testing/test_server.h"

#include <strings.h>
#include <sys/socket.h>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/http/status.h"

namespace http::testing {

// Header names are compared case-insensitively, and the first match is returned.
std::optional<std::string> request_t::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return std::nullopt;
}

response_t response_t::make(int status, const std::string& reason, const std::string& body,
                            bool content_length,
                            const std::vector<std::pair<std::string, std::string>>& headers) {
  // Every connection carries one request, so each response announces that the connection will
  // close.
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nConnection: close\r\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  // Without Content-Length, the body ends when the connection closes, which is why the TLS path
  // sends close_notify.
  if (content_length) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n" + body;
  return raw(std::move(text));
}

response_t response_t::redirect(const std::string& location, int status) {
  // A status without a row in status_rows gives an empty reason. For example, 308 produces the
  // status line "HTTP/1.1 308 ".
  const std::string reason(http::reason_phrase(static_cast<http::status_t>(status)));
  return make(status, reason, "moved", true, {{"Location", location}});
}

response_t response_t::file_under(const std::filesystem::path& root, const std::string& path) {
  // Any path containing "..", anywhere in it, is answered with 403 before the file system is
  // touched.
  if (path.find("..") != std::string::npos) return make(403, "Forbidden");
  // One leading slash is dropped because joining root with an absolute path would replace root
  // entirely. For example, "/a.txt" becomes root/"a.txt".
  const std::filesystem::path file = root / path.substr(path.empty() || path[0] != '/' ? 0 : 1);
  std::error_code ec;
  // The error_code overload turns a missing or unreadable path into 404 instead of an exception.
  if (!std::filesystem::is_regular_file(file, ec)) return make(404, "Not Found");
  std::ifstream in(file, std::ios::binary);
  return ok(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

response_t response_t::raw(std::string bytes) {
  response_t r;
  r.steps.push_back({std::move(bytes), std::chrono::milliseconds(0)});
  return r;
}

response_t& response_t::then(std::chrono::milliseconds pause, std::string bytes) {
  steps.push_back({std::move(bytes), pause});
  return *this;
}

response_t& response_t::after(std::chrono::milliseconds pause) {
  // On an empty response, after adds an empty step so that the pause still has somewhere to live.
  if (steps.empty()) steps.push_back({});
  // after changes only the first step's pause; later pauses come from then.
  steps.front().pause_before = pause;
  return *this;
}

namespace {

using tcp = asio::ip::tcp;

bool parse_head(const std::string& head, request_t& request) {
  std::istringstream in(head);
  std::string line;
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::istringstream first(line);
  std::string version;
  // The request line must have three whitespace-separated tokens; the version is read but not
  // kept.
  if (!(first >> request.method >> request.target >> version)) return false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    const auto colon = line.find(':');
    // A single header line without a colon rejects the whole request, and the connection then
    // closes without a response.
    if (colon == std::string::npos) return false;
    std::string value = line.substr(colon + 1);
    // Only leading spaces are trimmed from a header value; trailing spaces stay.
    const auto start = value.find_first_not_of(' ');
    value = start == std::string::npos ? std::string() : value.substr(start);
    request.headers.emplace_back(line.substr(0, colon), value);
  }
  return true;
}

}  // namespace

struct test_server_t::impl {
  handler_t handler;
  std::optional<asio::ssl::context> ssl;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread accept_thread;

  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::vector<std::thread> workers;
  std::vector<std::shared_ptr<tcp::socket>> sockets;
  std::vector<request_t> requests;

  // Waits for pause unless the server stops meanwhile; false when stopping.
  bool sleep(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex);
    // wait_for with a predicate returns true when stopping became true, so the negation reports
    // "slept the full pause".
    return !wake.wait_for(lock, pause, [this] { return stopping; });
  }

  template <typename Stream>
  void serve(Stream& stream) {
    asio::error_code ec;
    asio::streambuf buffer;
    // read_until may read past the blank line; head_size includes the delimiter, and whatever
    // follows it in the buffer is the start of the body.
    const std::size_t head_size = asio::read_until(stream, buffer, "\r\n\r\n", ec);
    if (ec) return;
    std::string data(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
    request_t request;
    if (!parse_head(data.substr(0, head_size), request)) return;
    request.body = data.substr(head_size);
    if (const auto length = request.header("Content-Length")) {
      const std::size_t want = std::stoul(*length);
      if (request.body.size() < want) {
        std::string rest(want - request.body.size(), '\0');
        asio::read(stream, asio::buffer(rest), ec);
        if (ec) return;
        request.body += rest;
      }
      // A client may send more than Content-Length in the first read, so the body is cut back to
      // exactly the declared length.
      request.body.resize(want);
    }
    {
      std::lock_guard lock(mutex);
      // The request is recorded before the handler runs, so requests() sees it even while a
      // response is still stalled in a pause.
      requests.push_back(request);
    }
    const response_t response = handler(request);
    for (const auto& step : response.steps) {
      // A pause ends early when stop is called, and the remaining steps are then dropped.
      if (step.pause_before.count() > 0 && !sleep(step.pause_before)) return;
      asio::write(stream, asio::buffer(step.bytes), ec);
      if (ec) return;
    }
  }

  void connection(std::shared_ptr<tcp::socket> socket) {
    asio::error_code ec;
    if (ssl) {
      // The TLS stream only borrows the socket, which is kept alive by the shared_ptr held in
      // sockets and in this worker.
      asio::ssl::stream<tcp::socket&> stream(*socket, *ssl);
      stream.handshake(asio::ssl::stream_base::server, ec);
      if (ec) return;
      serve(stream);
      // Sends close_notify so a body that ends with the connection ends cleanly.
      stream.shutdown(ec);
    } else {
      serve(*socket);
    }
    socket->shutdown(tcp::socket::shutdown_both, ec);
  }

  void accept_loop() {
    for (;;) {
      // The socket is shared so that stop can shut it down through sockets while the worker still
      // uses it.
      auto socket = std::make_shared<tcp::socket>(io);
      asio::error_code ec;
      acceptor.accept(*socket, ec);
      // The lock is taken after accept returns. Once stop has set the flag, no new worker is
      // added, so the workers vector stops changing before stop joins it.
      std::lock_guard lock(mutex);
      if (stopping) return;
      // A failed accept that is not caused by stopping is dropped, and the loop waits for the next
      // connection.
      if (ec) continue;
      sockets.push_back(socket);
      workers.emplace_back([this, socket] { connection(socket); });
    }
  }
};

test_server_t::test_server_t(handler_t handler, std::optional<tls_files_t> tls) : impl_(std::make_unique<impl>()) {
  impl_->handler = std::move(handler);
  if (tls) {
    impl_->ssl.emplace(asio::ssl::context::tls_server);
    impl_->ssl->use_certificate_chain_file(tls->cert_file);
    impl_->ssl->use_private_key_file(tls->key_file, asio::ssl::context::pem);
  }
  // Port 0 lets the kernel choose a free port; port() reads it back from the acceptor.
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // The accept thread starts only after listen, so connections to port() are queued from the
  // moment the constructor returns.
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

test_server_t::~test_server_t() { stop(); }

std::uint16_t test_server_t::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string test_server_t::url(const std::string& path_and_query, const std::string& host) const {
  return std::string(impl_->ssl ? "https" : "http") + "://" + host + ":" + std::to_string(port()) + path_and_query;
}

std::string test_server_t::origin() const { return url(""); }

// A copy is returned under the lock, because workers keep appending while tests read it.
std::vector<request_t> test_server_t::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

void test_server_t::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    // The flag makes stop run only once, so the destructor's call after an explicit stop does
    // nothing.
    if (impl_->stopping) return;
    impl_->stopping = true;
    // Wakes the blocked accept and every blocked read or write.
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    for (const auto& s : impl_->sockets) ::shutdown(s->native_handle(), SHUT_RDWR);
  }
  // Notifying after the lock is released wakes every worker waiting in sleep, which then sees
  // stopping and returns false.
  impl_->wake.notify_all();
  // The accept thread is joined first so that it can no longer add workers while they are joined.
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  for (auto& worker : impl_->workers) worker.join();
  asio::error_code ec;
  impl_->acceptor.close(ec);
}

}  // namespace http::testing
