#include "client/browser/page_server/reply.h"

#include <charconv>
#include <ctime>

namespace morvel::page {
namespace {

// The Date header changes once a second; format it once per second per thread.
const std::string& current_http_date() {
  thread_local std::time_t cached_second = 0;
  thread_local std::string cached;
  const std::time_t now = std::time(nullptr);
  if (now != cached_second || cached.empty()) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buffer[64];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    cached.assign(buffer, n);
    cached_second = now;
  }
  return cached;
}

void append_number(std::string& out, std::uint64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

}  // namespace

const char* reason_phrase(status_t status) {
  switch (status) {
    case status_t::ok: return "OK";
    case status_t::bad_request: return "Bad Request";
    case status_t::not_found: return "Not Found";
    case status_t::method_not_allowed: return "Method Not Allowed";
    case status_t::payload_too_large: return "Payload Too Large";
    case status_t::misdirected_request: return "Misdirected Request";
    case status_t::header_fields_too_large: return "Request Header Fields Too Large";
    case status_t::internal_server_error: return "Internal Server Error";
    case status_t::http_version_not_supported: return "HTTP Version Not Supported";
  }
  return "Unknown";
}

void reply_t::append_head(std::string& out) const {
  out.append(http10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  append_number(out, static_cast<std::uint64_t>(status));
  out.push_back(' ');
  out.append(reason_phrase(status));
  out.append("\r\nDate: ");
  out.append(current_http_date());
  if (!content_type.empty()) {
    out.append("\r\nContent-Type: ");
    out.append(content_type);
  }
  out.append("\r\nContent-Length: ");
  append_number(out, content_length());
  if (status == status_t::method_not_allowed) out.append("\r\nAllow: GET, HEAD");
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
  reply.body = std::to_string(static_cast<int>(status));
  reply.body.push_back(' ');
  reply.body.append(reason_phrase(status));
  reply.body.push_back('\n');
  return reply;
}

}  // namespace morvel::page
