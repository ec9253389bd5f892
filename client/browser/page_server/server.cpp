#include "client/browser/page_server/server.h"

#include "common/crash/thread_stack.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include <cerrno>
#include <csignal>
#include <thread>

namespace morvel::page {

server_t::server_t(server_options_t options)
    : options_(std::move(options)),
      handler_(options_.static_dir),
      limits_{options_.max_req_buf_size, options_.head_limits, std::chrono::seconds(options_.keep_alive_timeout)} {
  const int threads = options_.thread_count > 0 ? options_.thread_count : 1;
  // The threads share the bounds of what they keep: memory, and descriptors
  // (a few each at least, as a page folder has few larger files).
  file_cache_limits_t cache_limits;
  cache_limits.max_total /= static_cast<std::size_t>(threads);
  cache_limits.max_open = std::max<std::size_t>(4, cache_limits.max_open / static_cast<std::size_t>(threads));
  for (int i = 0; i < threads; ++i) {
    contexts_.push_back(std::make_unique<asio::io_context>(1));
    caches_.push_back(std::make_unique<file_cache_t>(cache_limits));
  }
}

server_t::~server_t() {
  stop();
  listeners_.clear();
}

void server_t::report(const std::string& message) const {
  if (options_.on_error) options_.on_error(message);
}

std::error_code server_t::try_listen(const asio::ip::tcp::endpoint& endpoint) {
  auto listener = std::make_unique<listener_t>(*contexts_.front());
  asio::ip::tcp::acceptor& acceptor = listener->acceptor;
  // Close-on-exec from the start: the engine's processes, started at any
  // moment, must not inherit the port.
  const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) return std::error_code(errno, std::generic_category());
  std::error_code ec;
  acceptor.assign(endpoint.protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return ec;
  }
  // Reuse lets a restarted client take its port while old connections wait
  // out their close; it never lets two sockets listen on one port.
  acceptor.non_blocking(true, ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return ec;  // the listener closes its socket as it goes
  accept(*listener);
  listeners_.push_back(std::move(listener));
  return ec;
}

void server_t::listen(const std::string& address, const std::string& port) {
  const std::string where = address + ":" + port;
  try {
    asio::ip::tcp::resolver resolver(*contexts_.front());
    const auto results = resolver.resolve(address, port, asio::ip::resolver_base::numeric_host |
                                                             asio::ip::resolver_base::numeric_service);
    const std::error_code ec = try_listen(*results.begin());
    if (ec) report("listen on " + where + " failed: " + ec.message());
  } catch (const std::exception& e) {
    report("listen on " + where + " failed: " + e.what());
  }
}

std::uint16_t server_t::listen_from(const std::string& address, std::uint16_t first) {
  asio::error_code ec;
  const asio::ip::address ip = asio::ip::make_address(address, ec);
  if (ec) {
    report("listen on " + address + " failed: " + ec.message());
    return 0;
  }
  std::error_code last;
  for (std::uint32_t port = first; port <= 65535 && port != 0; ++port) {
    last = try_listen(asio::ip::tcp::endpoint(ip, static_cast<std::uint16_t>(port)));
    if (!last) return static_cast<std::uint16_t>(port);
    // Held by another socket: the next one. Anything else will not get
    // better on another port.
    // (asio's codes are errno values in a category of its own.)
    if (last.value() != EADDRINUSE && last.value() != EACCES) break;
  }
  report("listen on " + address + " from port " + std::to_string(first) + " failed: " +
         (last ? last.message() : std::string("no port left")));
  return 0;
}

void server_t::accept(listener_t& listener) {
  asio::io_context& target = *contexts_[next_context_];
  file_cache_t& cache = *caches_[next_context_];
  next_context_ = (next_context_ + 1) % contexts_.size();
  // accept4 rather than asio's accept, so each connection is close-on-exec
  // the moment it exists.
  listener.acceptor.async_wait(asio::socket_base::wait_read, [this, &listener, &target, &cache](const asio::error_code& wait_ec) {
    if (wait_ec == asio::error::operation_aborted) return;
    asio::error_code ec = wait_ec;
    if (!ec) {
      const int fd = ::accept4(listener.acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        listener.shortage_reported = false;
        asio::ip::tcp::socket socket(target);
        socket.assign(listener.acceptor.local_endpoint(ec).protocol(), fd, ec);
        if (!ec) {
          auto connection = std::make_shared<connection_t>(std::move(socket), handler_, cache, limits_);
          asio::post(target, [connection] { connection->start(); });
        }
        accept(listener);
        return;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        accept(listener);  // taken by another wake-up, or the client gave up
        return;
      }
      ec = asio::error_code(errno, asio::error::get_system_category());
    }
    const int code = ec.value();
    if (code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM) {
      // Out of descriptors: waiting connections stay in the backlog; try
      // again shortly, as idle connections time out and free some.
      if (!listener.shortage_reported) report("accept failed: " + ec.message());
      listener.shortage_reported = true;
      listener.retry.expires_after(std::chrono::milliseconds(50));
      listener.retry.async_wait([this, &listener](const asio::error_code& wait_ec) {
        if (!wait_ec) accept(listener);
      });
      return;
    }
    accept(listener);  // the client gave up before we took it; go on
  });
}

bool server_t::run() {
  if (ran_.exchange(true)) return false;
  if (contexts_.front()->stopped()) return false;
  for (const auto& [address, port] : options_.endpoints) listen(address, port);
  if (listeners_.empty()) return false;

  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  for (auto& context : contexts_) guards.push_back(asio::make_work_guard(*context));
  std::vector<std::thread> threads;
  for (auto& context : contexts_) {
    threads.push_back(morvel::start_thread([this, ctx = context.get()] {
      // sendfile has no MSG_NOSIGNAL: a client that leaves mid-file would
      // raise SIGPIPE and end the process. Blocked here it stays pending on
      // this thread only; the process's own handling is left alone.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      for (;;) {
        try {
          ctx->run();
          return;
        } catch (const std::exception& e) {
          // A handler threw; keep serving the other connections.
          report(std::string("I/O thread: ") + e.what());
        }
      }
    }));
  }
  for (std::thread& thread : threads) thread.join();
  // Free the port now rather than when the object goes.
  asio::error_code ec;
  for (auto& listener : listeners_) listener->acceptor.close(ec);
  return true;
}

void server_t::stop() {
  for (auto& context : contexts_) context->stop();
}

}  // namespace morvel::page
