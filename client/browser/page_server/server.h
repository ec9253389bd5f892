// The static-file HTTP server: acceptors on the configured endpoints and one
// I/O context and file cache per I/O thread; accepted connections are dealt
// to the contexts in turn, so a connection's handlers never need a lock.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "client/browser/page_server/connection.h"
#include "client/browser/page_server/request_handler.h"

namespace morvel::page {

struct server_options_t {
  std::vector<std::pair<std::string, std::string>> endpoints;  // (address, port)
  std::string static_dir;                                      // UTF-8
  std::size_t max_req_buf_size = 5242880;
  head_limits_t head_limits;
  int keep_alive_timeout = 60;  // seconds
  int thread_count = 1;
  std::function<void(const std::string&)> on_error;
};

class server_t {
 public:
  explicit server_t(server_options_t options);
  server_t(const server_t&) = delete;
  server_t& operator=(const server_t&) = delete;
  ~server_t();

  // Binds and listens on `address` at the first port from `first` upwards
  // where both succeed; a port some other socket holds, listening or not, is
  // passed over. Returns the port, or 0 when none could be taken (the last
  // failure goes to the error callback). Call before run(), on one thread.
  std::uint16_t listen_from(const std::string& address, std::uint16_t first);

  // Listens on every endpoint, then runs the I/O threads until stop(), on
  // the endpoints and on what listen_from took. Returns false at once when
  // nothing is listened on (each failure goes to the error callback) or
  // when stop() came first.
  bool run();

  // From any thread, before, during or after run().
  void stop();

 private:
  void report(const std::string& message) const;
  void listen(const std::string& address, const std::string& port);
  // Binds and listens on one endpoint; the error when it cannot.
  std::error_code try_listen(const asio::ip::tcp::endpoint& endpoint);
  struct listener_t {
    explicit listener_t(asio::io_context& context) : acceptor(context), retry(context) {}
    asio::ip::tcp::acceptor acceptor;
    asio::steady_timer retry;  // waits out a shortage of descriptors
    bool shortage_reported = false;
  };
  void accept(listener_t& listener);

  const server_options_t options_;
  const request_handler_t handler_;
  const connection_limits_t limits_;
  // Caches, contexts, listeners: listeners go first on destruction, then each
  // context with the connections its pending handlers own, then the caches
  // those connections used.
  std::vector<std::unique_ptr<file_cache_t>> caches_;  // one per context, same index
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<std::unique_ptr<listener_t>> listeners_;
  std::size_t next_context_ = 0;  // used on the first context's thread only
  std::atomic<bool> ran_{false};
};

}  // namespace morvel::page
