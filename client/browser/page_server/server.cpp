#include "client/browser/page_server/server.h"

#include "common/crash/thread_stack.h"

#include <pthread.h>
#include <sys/socket.h>

#include <system_error>

#include <cerrno>
#include <csignal>
#include <thread>

namespace morvel::page {

server_t::server_t(server_options_t options)
    : options_(std::move(options)),
      handler_(options_.static_dir),
      limits_{options_.max_req_buf_size, std::chrono::seconds(options_.keep_alive_timeout)} {
  const int threads = options_.thread_count > 0 ? options_.thread_count : 1;
  for (int i = 0; i < threads; ++i) contexts_.push_back(std::make_unique<asio::io_context>(1));
}

server_t::~server_t() {
  stop();
  listeners_.clear();
}

void server_t::report(const std::string& message) const {
  if (options_.on_error) options_.on_error(message);
}

void server_t::listen(const std::string& address, const std::string& port) {
  const std::string where = address + ":" + port;
  try {
    asio::ip::tcp::resolver resolver(*contexts_.front());
    const auto results = resolver.resolve(address, port, asio::ip::resolver_base::numeric_host |
                                                             asio::ip::resolver_base::numeric_service);
    const asio::ip::tcp::endpoint endpoint = *results.begin();
    auto listener = std::make_unique<listener_t>(*contexts_.front());
    asio::ip::tcp::acceptor& acceptor = listener->acceptor;
    // Close-on-exec from the start: the engine's processes, started at any
    // moment, must not inherit the port.
    const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    acceptor.assign(endpoint.protocol(), fd);
    acceptor.non_blocking(true);
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
    accept(*listener);
    listeners_.push_back(std::move(listener));
  } catch (const std::exception& e) {
    report("listen on " + where + " failed: " + e.what());
  }
}

void server_t::accept(listener_t& listener) {
  asio::io_context& target = *contexts_[next_context_];
  next_context_ = (next_context_ + 1) % contexts_.size();
  // accept4 rather than asio's accept, so each connection is close-on-exec
  // the moment it exists.
  listener.acceptor.async_wait(asio::socket_base::wait_read, [this, &listener, &target](const asio::error_code& wait_ec) {
    if (wait_ec == asio::error::operation_aborted) return;
    asio::error_code ec = wait_ec;
    if (!ec) {
      const int fd = ::accept4(listener.acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        listener.shortage_reported = false;
        asio::ip::tcp::socket socket(target);
        socket.assign(listener.acceptor.local_endpoint(ec).protocol(), fd, ec);
        if (!ec) {
          auto connection = std::make_shared<connection_t>(std::move(socket), handler_, limits_);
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
