#include "client/browser/page_server/connection.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

namespace morvel::page {
namespace {

constexpr std::size_t initial_buffer = 4096;
// Files up to this size go out with the head in one write; larger ones are
// streamed from the file without being read into memory.
constexpr std::size_t inline_file_limit = 32 * 1024;
constexpr std::size_t read_chunk = 64 * 1024;
constexpr std::size_t sendfile_chunk = 1024 * 1024;
// How long a closing connection keeps reading what the client still sends,
// so that the final answer is not destroyed by a reset.
constexpr auto linger_time = std::chrono::seconds(2);

}  // namespace

connection_t::connection_t(asio::ip::tcp::socket socket, const request_handler_t& handler, file_cache_t& cache,
                           const connection_limits_t& limits)
    : socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      handler_(handler),
      cache_(cache),
      limits_(limits),
      buffer_(initial_buffer),
      parser_(limits.head) {}

void connection_t::start() {
  asio::error_code ec;
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);
  socket_.native_non_blocking(true, ec);
  const asio::ip::tcp::endpoint local = socket_.local_endpoint(ec);
  if (!ec) local_port_ = local.port();
  touch();
  watch_deadline();
  read_more();
}

void connection_t::watch_deadline() {
  timer_.expires_at(deadline_);
  timer_.async_wait([self = shared_from_this()](const asio::error_code&) {
    if (!self->socket_.is_open()) return;
    if (self->deadline_ <= std::chrono::steady_clock::now()) {
      if (self->writing_) {
        // A client that stopped reading: reset, so the kernel does not keep
        // the unsent rest of the reply around for it.
        asio::error_code ec;
        self->socket_.set_option(asio::socket_base::linger(true, 0), ec);
      }
      self->close();
      return;
    }
    self->watch_deadline();  // the deadline moved on meanwhile
  });
}

void connection_t::close() {
  asio::error_code ec;
  socket_.close(ec);
  timer_.cancel();
  reply_.file.close();
  reply_.kept_file.reset();
}

void connection_t::read_more() {
  if (end_ == buffer_.size()) {
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    } else {
      // One byte over the limit is enough to know a head is too long; bodies
      // are skipped, never held.
      const std::size_t cap = std::min(limits_.head.head, limits_.max_request_size) + 1;
      buffer_.resize(std::min(std::max(buffer_.size() * 2, initial_buffer), std::max(cap, initial_buffer)));
    }
  }
  socket_.async_read_some(asio::buffer(buffer_.data() + end_, buffer_.size() - end_),
                          [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                            self->on_read(ec, n);
                          });
}

void connection_t::on_read(const asio::error_code& ec, std::size_t n) {
  if (ec) {
    close();
    return;
  }
  end_ += n;
  process();
}

void connection_t::process() {
  if (!socket_.is_open()) return;
  if (body_to_skip_ > 0) {
    const std::size_t take = std::min(body_to_skip_, end_ - begin_);
    begin_ += take;
    body_to_skip_ -= take;
    if (body_to_skip_ > 0) {
      begin_ = end_ = 0;
      read_more();
      return;
    }
  }
  if (begin_ == end_) {
    begin_ = end_ = 0;
    if (buffer_.size() > 64 * 1024) {
      buffer_.resize(initial_buffer);
      buffer_.shrink_to_fit();
    }
    read_more();
    return;
  }

  std::size_t head_size = 0;
  const std::string_view pending(buffer_.data() + begin_, end_ - begin_);
  switch (parser_.parse(pending, request_, head_size)) {
    case request_parser_t::result_t::incomplete:
      if (pending.size() > limits_.max_request_size) {
        reject(status_t::request_entity_too_large);
      } else {
        read_more();
      }
      return;
    case request_parser_t::result_t::bad:
      reject(status_t::bad_request);
      return;
    case request_parser_t::result_t::too_large:
      reject(status_t::request_header_fields_too_large);
      return;
    case request_parser_t::result_t::unsupported_version:
      reject(status_t::http_version_not_supported);
      return;
    case request_parser_t::result_t::complete:
      break;
  }
  parser_.reset();
  if (request_.content_length > limits_.max_request_size - std::min(head_size, limits_.max_request_size)) {
    reject(status_t::request_entity_too_large);
    return;
  }
  begin_ += head_size;
  body_to_skip_ = request_.content_length;
  handler_.handle(request_, local_port_, cache_, reply_);
  send_reply();
}

void connection_t::reject(status_t status) {
  parser_.reset();
  reply_ = reply_t::stock(status, false);
  send_reply();
}

void connection_t::send_reply() {
  out_.clear();
  reply_.append_head(out_);
  writing_ = true;
  touch();
  if (reply_.kept && !reply_.head_only) {
    // A kept file goes out beside the head in one gathered write, uncopied.
    const std::array<asio::const_buffer, 2> parts{asio::buffer(out_), asio::buffer(*reply_.kept)};
    asio::async_write(socket_, parts, [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
      if (ec) {
        self->close();
        return;
      }
      self->finish_reply();
    });
    return;
  }
  if (!reply_.source()) {
    if (!reply_.head_only) out_.append(reply_.body);
  } else if (reply_.head_only) {
    reply_.file.close();
    reply_.kept_file.reset();
  } else if (!reply_.kept_file && reply_.file.size() <= inline_file_limit) {
    const std::size_t head = out_.size();
    const std::size_t size = static_cast<std::size_t>(reply_.file.size());
    out_.resize(head + size);
    std::size_t got = 0;
    while (got < size) {
      const long n = reply_.file.read_at(out_.data() + head + got, size - got, got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    reply_.file.close();
    if (got < size) {
      // The file shrank or failed under us; the promised length cannot be kept.
      close();
      return;
    }
  } else {
    out_sent_ = 0;
    send_head_then_file();
    return;
  }
  asio::async_write(socket_, asio::buffer(out_),
                    [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                      if (ec) {
                        self->close();
                        return;
                      }
                      self->finish_reply();
                    });
}

void connection_t::send_head_then_file() {
  // MSG_MORE lets the kernel put the head into the same segment as the start
  // of the file instead of sending a tiny packet of its own. The socket is
  // non-blocking: try at once, and wait only if the socket is full.
  while (out_sent_ < out_.size()) {
    asio::error_code ec;
    const std::size_t n =
        socket_.send(asio::buffer(out_.data() + out_sent_, out_.size() - out_sent_), MSG_MORE, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      socket_.async_wait(asio::socket_base::wait_write, [self = shared_from_this()](const asio::error_code& wait_ec) {
        if (wait_ec || !self->socket_.is_open()) {
          self->close();
          return;
        }
        self->send_head_then_file();
      });
      return;
    }
    if (ec) {
      close();
      return;
    }
    out_sent_ += n;
  }
  file_offset_ = 0;
  send_file();
}

void connection_t::send_file() {
  const file_source_t& file = *reply_.source();
  const std::uint64_t size = file.size();
  while (file_offset_ < size) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(size - file_offset_, sendfile_chunk));
    const long n = file.send_to(socket_.native_handle(), file_offset_, count);
    if (n > 0) {
      touch();
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      socket_.async_wait(asio::socket_base::wait_write,
                         [self = shared_from_this()](const asio::error_code& ec) {
                           if (ec || !self->socket_.is_open()) {
                             self->close();
                             return;
                           }
                           self->send_file();
                         });
      return;
    }
    if (n < 0 && (errno == EINVAL || errno == ENOSYS) && file_offset_ == 0) {
      send_file_by_reading();  // a file system without sendfile support
      return;
    }
    close();  // error, or the file ended before its announced length
    return;
  }
  finish_reply();
}

void connection_t::send_file_by_reading() {
  const file_source_t& file = *reply_.source();
  const std::uint64_t size = file.size();
  if (file_offset_ >= size) {
    finish_reply();
    return;
  }
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(size - file_offset_, read_chunk));
  out_.resize(count);
  const long n = file.read_at(out_.data(), count, file_offset_);
  if (n <= 0) {
    close();
    return;
  }
  out_.resize(static_cast<std::size_t>(n));
  asio::async_write(socket_, asio::buffer(out_),
                    [self = shared_from_this()](const asio::error_code& ec, std::size_t written) {
                      if (ec) {
                        self->close();
                        return;
                      }
                      self->touch();
                      self->file_offset_ += written;
                      self->send_file_by_reading();
                    });
}

void connection_t::finish_reply() {
  writing_ = false;
  reply_.file.close();
  reply_.kept.reset();  // the cache may let the content or the file go
  reply_.kept_file.reset();
  if (!reply_.keep_alive) {
    linger_then_close();
    return;
  }
  touch();  // the next request has the full time-out from now
  process();
}

void connection_t::linger_then_close() {
  asio::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  if (ec) {
    close();
    return;
  }
  deadline_ = std::chrono::steady_clock::now() + std::min<std::chrono::steady_clock::duration>(linger_time, limits_.timeout);
  begin_ = end_ = 0;
  drain();
}

void connection_t::drain() {
  if (buffer_.size() < initial_buffer) buffer_.resize(initial_buffer);
  socket_.async_read_some(asio::buffer(buffer_.data(), std::min(buffer_.size(), read_chunk)),
                          [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                            if (ec) {
                              self->close();
                              return;
                            }
                            self->drain();
                          });
}

}  // namespace morvel::page
