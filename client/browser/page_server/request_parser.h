// Incremental parser of HTTP/1.x request heads. The caller keeps the bytes;
// the parser only remembers how far it has looked, so a head that arrives
// byte by byte is scanned once, not once per arrival.
#pragma once

#include <cstddef>
#include <string_view>

#include "client/browser/page_server/request.h"

namespace morvel::page {

// Bounds of one request head, so that a peer cannot make a connection hold
// more than this however slowly it sends. The pages send small GETs.
struct head_limits_t {
  std::size_t line = 8 * 1024;  // any one line, request line included, without its LF
  std::size_t head = 16 * 1024;  // the whole head with its final empty line
};

class request_parser_t {
 public:
  enum class result_t {
    incomplete,           // no full head yet; read more
    complete,             // request filled, head_size set
    bad,                  // malformed request line or header: 400 and close
    unsupported_version,  // well-formed but not HTTP/1.x: 505 and close
    too_large,            // a line or the head is past its limit: 431 and close
  };

  request_parser_t() = default;
  explicit request_parser_t(head_limits_t limits) : limits_(limits) {}

  // Looks for one complete head at the start of `data` (which must begin at
  // the same byte on every call until the result is not `incomplete`).
  result_t parse(std::string_view data, request_t& request, std::size_t& head_size);

  // Forget the scan position; call after the head was consumed or rejected.
  void reset() {
    scanned_ = 0;
    line_start_ = 0;
  }

 private:
  head_limits_t limits_;
  std::size_t scanned_ = 0;
  std::size_t line_start_ = 0;  // where the line holding scanned_ begins
};

}  // namespace morvel::page
