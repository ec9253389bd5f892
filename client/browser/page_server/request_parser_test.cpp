// The parser fed the way a socket delivers bytes: a head growing piece by
// piece must be "incomplete" until its last byte, whatever the split.
#include "client/browser/page_server/request_parser.h"

#include <gtest/gtest.h>

namespace morvel::page {
namespace {

using result_t = request_parser_t::result_t;

// Each proper prefix goes to the same parser, so its remembered scan position is exercised. The
// final call adds a pipelined request line, which must not be counted into head_size.
TEST(request_parser, head_is_complete_exactly_at_its_last_byte) {
  struct case_t {
    std::string head;
    std::string method, target;
    bool keep_alive;
    std::size_t content_length;
  };
  // The cases cover LF-only endings and leading empty lines, which are counted in head_size. They
  // also cover HTTP/1.0 opting into keep-alive against its default, close winning over keep-alive,
  // a repeated equal Content-Length, and empty or tab-padded field values.
  const std::vector<case_t> cases = {
      {"GET /a HTTP/1.1\r\nHost: x\r\n\r\n", "GET", "/a", true, 0},
      {"GET /a HTTP/1.1\n\n", "GET", "/a", true, 0},
      {"\r\n\r\nHEAD /b?q=1 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "HEAD", "/b?q=1", true, 0},
      {"GET / HTTP/1.0\r\n\r\n", "GET", "/", false, 0},
      {"GET / HTTP/1.1\r\nconnection: Keep-Alive, CLOSE\r\n\r\n", "GET", "/", false, 0},
      {"POST /p HTTP/1.1\r\nContent-Length: 12\r\ncontent-length: 12\r\n\r\n", "POST", "/p", true, 12},
      {"GET /%E9%A6%96 HTTP/1.1\r\nX-Empty:\r\nX-Tab:\tv \t\r\n\r\n", "GET", "/%E9%A6%96", true, 0},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.head);
    // Whatever follows (a pipelined request) is not part of this head.
    const std::string stream = c.head + "GET /next HTTP/1.1\r\n";
    request_parser_t parser;
    request_t request;
    std::size_t head_size = 0;
    for (std::size_t n = 1; n < c.head.size(); ++n) {
      ASSERT_EQ(parser.parse(std::string_view(stream).substr(0, n), request, head_size), result_t::incomplete)
          << "after " << n << " bytes";
    }
    ASSERT_EQ(parser.parse(stream, request, head_size), result_t::complete);
    EXPECT_EQ(head_size, c.head.size());
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.target, c.target);
    EXPECT_EQ(request.keep_alive, c.keep_alive);
    EXPECT_EQ(request.content_length, c.content_length);
  }
}

// Each head is parsed whole by a fresh parser. "\r\r" is a CR without LF before the request line.
// The folded line has no colon, and ": novalue" has an empty name. "HTTP/1.12" is not eight bytes.
// HTTP/3.0 and HTTP/0.9 are well formed, so they are unsupported rather than bad.
TEST(request_parser, rejects_what_a_peer_must_not_send) {
  const std::vector<std::pair<std::string, result_t>> cases = {
      {"\r\rGET / HTTP/1.1\r\n\r\n", result_t::bad},
      {"GET / HTTP/1.1\r\n\tfolded\r\n\r\n", result_t::bad},
      {"GET / HTTP/1.1\r\n: novalue\r\n\r\n", result_t::bad},
      {"GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", result_t::bad},
      {"GET / HTTP/1.1\r\nContent-Length: 1,1\r\n\r\n", result_t::bad},
      {"GET / HTTP/1.12\r\n\r\n", result_t::bad},
      {"GET / HTTP/3.0\r\n\r\n", result_t::unsupported_version},
      {"GET / HTTP/0.9\r\n\r\n", result_t::unsupported_version},
  };
  for (const auto& [head, expected] : cases) {
    SCOPED_TRACE(head);
    request_parser_t parser;
    request_t request;
    std::size_t head_size = 0;
    EXPECT_EQ(parser.parse(head, request, head_size), expected);
  }
}

TEST(request_parser, too_large_exactly_when_a_line_or_the_head_passes_its_limit) {
  // Each line may hold at most 64 bytes before its LF, and the whole head at most 256 bytes.
  const head_limits_t limits{64, 256};
  struct case_t {
    std::string stream;
    std::size_t too_large_at;  // bytes after which the answer is too_large; 0: never
  };
  const std::string request_line = "GET / HTTP/1.1\r\n";
  std::string lines;  // 10 lines of 30 bytes: the head passes 256 bytes within them
  for (int i = 0; i < 10; ++i) lines += "X-Field: " + std::string(19, 'v') + "\r\n";
  // After the 16-byte request line, 8 + 55 bytes plus CR make 64, just within the limit. With 56
  // 'v' the CR is the 65th byte, so too_large comes at byte 81, before any LF. The header lines
  // and the 300 LFs reach 257 bytes with no head end in sight.
  const std::vector<case_t> cases = {
      {request_line + "X-Long: " + std::string(55, 'v') + "\r\n\r\n", 0},  // 64 bytes before LF
      {request_line + "X-Long: " + std::string(56, 'v') + "\r\n\r\n", request_line.size() + 65},
      {"GET /" + std::string(60, 'p') + " HTTP/1.1\r\n\r\n", 65},
      {request_line + lines + "\r\n", 257},
      {std::string(300, '\n'), 257},  // empty lines before a request count too
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.stream);
    request_parser_t split(limits);
    request_t request;
    std::size_t head_size = 0;
    std::size_t n = 1;
    result_t result = result_t::incomplete;
    // n stops at the first answer that is not incomplete. A stream whose head never ends leaves
    // result incomplete, which fails the checks below.
    for (; n <= c.stream.size(); ++n) {
      result = split.parse(std::string_view(c.stream).substr(0, n), request, head_size);
      if (result != result_t::incomplete) break;
    }
    // A fresh parser given the whole stream at once must agree with the one fed piece by piece.
    request_parser_t whole(limits);
    const result_t at_once = whole.parse(c.stream, request, head_size);
    EXPECT_EQ(result, at_once);
    if (c.too_large_at == 0) {
      EXPECT_EQ(result, result_t::complete);
    } else {
      EXPECT_EQ(result, result_t::too_large);
      EXPECT_EQ(n, c.too_large_at);
    }
  }
}

}  // namespace
}  // namespace morvel::page
