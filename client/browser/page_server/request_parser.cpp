#include "client/browser/page_server/request_parser.h"

#include <cstring>
#include <limits>

namespace morvel::page {
namespace {

bool is_tchar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!is_tchar(c)) return false;
  }
  return true;
}

// Field values: visible characters, space, tab and bytes >= 0x80; no CR, LF, NUL.
bool is_field_value(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 && c != '\t') return false;
    if (c == 0x7f) return false;
  }
  return true;
}

bool is_target(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x |= 0x20;
    if (y >= 'A' && y <= 'Z') y |= 0x20;
    if (x != y) return false;
  }
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool parse_version(std::string_view s, int& major, int& minor) {
  if (s.size() != 8 || s.substr(0, 5) != "HTTP/" || s[6] != '.') return false;
  if (s[5] < '0' || s[5] > '9' || s[7] < '0' || s[7] > '9') return false;
  major = s[5] - '0';
  minor = s[7] - '0';
  return true;
}

bool parse_length(std::string_view s, std::size_t& out) {
  if (s.empty()) return false;
  std::size_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const std::size_t digit = static_cast<std::size_t>(c - '0');
    if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

// Applies the tokens of a Connection header to the keep-alive flag.
void apply_connection(std::string_view value, bool& keep_alive) {
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    const std::string_view token = trim_ows(value.substr(0, comma));
    if (iequals(token, "close")) {
      keep_alive = false;
      return;  // close wins over anything else in the list
    }
    if (iequals(token, "keep-alive")) keep_alive = true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
}

// Splits off the next line of the head, without its CR LF or LF.
std::string_view next_line(std::string_view& head) {
  const std::size_t nl = head.find('\n');
  std::string_view line = head.substr(0, nl);
  head.remove_prefix(nl == std::string_view::npos ? head.size() : nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

request_parser_t::result_t request_parser_t::parse(std::string_view data, request_t& request,
                                                   std::size_t& head_size) {
  // Only the first limits_.head bytes are looked at: a head that has not
  // ended within them is too large, whatever follows.
  const bool beyond = data.size() > limits_.head;
  if (beyond) data = data.substr(0, limits_.head);
  const auto incomplete = [&] { return beyond ? result_t::too_large : result_t::incomplete; };

  // Empty lines before the request line are tolerated, as clients may send
  // an extra CR LF after a previous request's body.
  std::size_t lead = 0;
  while (lead < data.size()) {
    if (data[lead] == '\n') {
      ++lead;
    } else if (data[lead] == '\r') {
      if (lead + 1 >= data.size()) return incomplete();
      if (data[lead + 1] != '\n') return result_t::bad;
      lead += 2;
    } else {
      break;
    }
  }
  if (lead == data.size()) return incomplete();

  // Find the empty line that ends the head; every line on the way must keep
  // within its limit, the one still arriving included.
  std::size_t end = 0;
  std::size_t i = scanned_ > lead ? scanned_ : lead;
  std::size_t line_start = line_start_ > lead ? line_start_ : lead;
  for (;;) {
    const void* hit = i < data.size() ? std::memchr(data.data() + i, '\n', data.size() - i) : nullptr;
    if (hit == nullptr) {
      scanned_ = data.size();
      line_start_ = line_start;
      if (data.size() - line_start > limits_.line) return result_t::too_large;
      return incomplete();
    }
    const std::size_t p = static_cast<const char*>(hit) - data.data();
    if (p - line_start > limits_.line) return result_t::too_large;
    scanned_ = p;
    line_start_ = line_start;
    if (p + 1 >= data.size()) return incomplete();
    if (data[p + 1] == '\n') {
      end = p + 2;
      break;
    }
    if (data[p + 1] == '\r') {
      if (p + 2 >= data.size()) return incomplete();
      if (data[p + 2] == '\n') {
        end = p + 3;
        break;
      }
    }
    i = p + 1;
    line_start = p + 1;
  }

  request.clear();
  std::string_view head = data.substr(lead, end - lead);

  // Request line: method SP request-target SP HTTP-version.
  const std::string_view line = next_line(head);
  const std::size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return result_t::bad;
  const std::size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return result_t::bad;
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (!is_token(method) || !is_target(target)) return result_t::bad;
  if (!parse_version(version, request.version_major, request.version_minor)) return result_t::bad;
  request.method.assign(method);
  request.target.assign(target);
  request.keep_alive = request.version_major == 1 && request.version_minor >= 1;

  bool have_length = false;
  for (;;) {
    const std::string_view field = next_line(head);
    if (field.empty()) break;  // the terminating empty line
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) return result_t::bad;
    // No whitespace before the colon, no folded continuation lines.
    const std::string_view name = field.substr(0, colon);
    if (!is_token(name)) return result_t::bad;
    const std::string_view value = trim_ows(field.substr(colon + 1));
    if (!is_field_value(value)) return result_t::bad;

    if (iequals(name, "Connection")) {
      apply_connection(value, request.keep_alive);
    } else if (iequals(name, "Content-Length")) {
      std::size_t length = 0;
      if (!parse_length(value, length)) return result_t::bad;
      if (have_length && length != request.content_length) return result_t::bad;
      request.content_length = length;
      have_length = true;
    } else if (iequals(name, "Transfer-Encoding")) {
      // A file server has no use for request bodies; a chunked one cannot be
      // skipped without decoding it, so such a request is refused.
      return result_t::bad;
    }
    request.headers.push_back(header_t{std::string(name), std::string(value)});
  }

  if (request.version_major != 1) return result_t::unsupported_version;
  head_size = end;
  return result_t::complete;
}

}  // namespace morvel::page
