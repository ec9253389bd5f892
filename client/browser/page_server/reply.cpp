/*
 * Builds the bytes of an HTTP reply head and the stock error replies. append_head writes the
 * status line, a Date cached per thread, an optional Content-Type, a Content-Length taken from the
 * open file or else from the kept or generated body, Allow for 405, and a Connection header chosen
 * from the version and keep_alive. stock fills a plain-text body from the status code and its
 * reason phrase.
 */
#include "client/browser/page_server/reply.h"

#include <charconv>
#include <ctime>

namespace morvel::page {
namespace {

// The Date header changes once a second; format it once per second per thread.
const std::string& current_http_date() {
  // thread_local lets each thread keep its own formatted date without locking; the empty() test
  // makes the first call format even when the clock reads 0.
  thread_local std::time_t cached_second = 0;
  thread_local std::string cached;
  const std::time_t now = std::time(nullptr);
  if (now != cached_second || cached.empty()) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buffer[64];
    // The fixed format yields 29 characters, well inside the 64-byte buffer, so strftime does not
    // return 0 here.
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    cached.assign(buffer, n);
    cached_second = now;
  }
  return cached;
}

void append_number(std::string& out, std::uint64_t value) {
  char digits[24];
  // 24 chars hold the 20 digits of the largest uint64, so to_chars cannot run out of room.
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

}  // namespace

void reply_t::append_head(std::string& out) const {
  out.append(http10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  append_number(out, static_cast<std::uint64_t>(status));
  out.push_back(' ');
  out.append(http::reason_phrase(status));
  out.append("\r\nDate: ");
  out.append(current_http_date());
  if (!content_type.empty()) {
    out.append("\r\nContent-Type: ");
    out.append(content_type);
  }
  out.append("\r\nContent-Length: ");
  // For a HEAD reply this is still the full body's length, because head_only never changes what
  // content_length reports.
  append_number(out, content_length());
  if (status == status_t::method_not_allowed) out.append("\r\nAllow: GET, HEAD");
  // HTTP/1.1 keeps the connection open by default, so only a closing reply or a keep-alive
  // HTTP/1.0 reply needs the header.
  if (!keep_alive) {
    out.append("\r\nConnection: close");
  } else if (http10) {
    out.append("\r\nConnection: keep-alive");
  }
  out.append("\r\n\r\n");
}

reply_t reply_t::stock(status_t status, bool keep_alive) {
  reply_t reply;
  reply.status = status;
  reply.keep_alive = keep_alive;
  reply.content_type = "text/plain; charset=utf-8";
  // The body is the numeric code, a space, the reason phrase and a newline.
  reply.body = std::to_string(static_cast<int>(status));
  reply.body.push_back(' ');
  reply.body.append(http::reason_phrase(status));
  reply.body.push_back('\n');
  return reply;
}

}  // namespace morvel::page
