// One client connection: reads request heads, answers them in order
// (pipelined requests included) and keeps the connection open between
// requests until the client closes it, asks to close, or stays idle too long.
// Every handler of one connection runs on the I/O thread that owns its socket.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/browser/page_server/file_cache.h"
#include "client/browser/page_server/reply.h"
#include "client/browser/page_server/request.h"
#include "client/browser/page_server/request_handler.h"
#include "client/browser/page_server/request_parser.h"

namespace morvel::page {

struct connection_limits_t {
  std::size_t max_request_size = 5 * 1024 * 1024;  // head plus body, bytes
  head_limits_t head;                              // what one head may hold
  // A request must arrive completely within this time of the previous reply
  // (or of the connection); a reply must make progress within it.
  std::chrono::steady_clock::duration timeout = std::chrono::seconds(60);
};

class connection_t : public std::enable_shared_from_this<connection_t> {
 public:
  // `cache`: the file cache of the I/O thread that owns `socket`.
  connection_t(asio::ip::tcp::socket socket, const request_handler_t& handler, file_cache_t& cache,
               const connection_limits_t& limits);
  connection_t(const connection_t&) = delete;
  connection_t& operator=(const connection_t&) = delete;

  void start();

 private:
  void process();
  void read_more();
  void on_read(const asio::error_code& ec, std::size_t n);
  void reject(status_t status);
  void send_reply();
  void send_head_then_file();
  void send_file();
  void send_file_by_reading();
  void finish_reply();
  void linger_then_close();
  void drain();
  void watch_deadline();
  void touch() { deadline_ = std::chrono::steady_clock::now() + limits_.timeout; }
  void close();

  asio::ip::tcp::socket socket_;
  std::uint16_t local_port_ = 0;  // the listener's port, for the Host check
  asio::steady_timer timer_;
  std::chrono::steady_clock::time_point deadline_;
  const request_handler_t& handler_;
  file_cache_t& cache_;
  const connection_limits_t limits_;

  std::vector<char> buffer_;  // received bytes; unparsed ones in [begin_, end_)
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t body_to_skip_ = 0;
  bool writing_ = false;  // a reply is on its way out

  request_parser_t parser_;
  request_t request_;
  reply_t reply_;
  std::string out_;  // head, and the body of small replies
  std::size_t out_sent_ = 0;
  std::uint64_t file_offset_ = 0;
};

}  // namespace morvel::page
