// One answer: status line and headers, then either a short generated body
// or the content of an open file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "client/browser/page_server/file_source.h"

namespace morvel::page {

enum class status_t : int {
  ok = 200,
  bad_request = 400,
  not_found = 404,
  method_not_allowed = 405,
  payload_too_large = 413,
  misdirected_request = 421,
  header_fields_too_large = 431,
  internal_server_error = 500,
  http_version_not_supported = 505,
};

struct reply_t {
  status_t status = status_t::ok;
  std::string_view content_type;  // static text
  std::string body;          // used when `file` is not open
  file_source_t file;        // sent after the head when open
  bool head_only = false;    // HEAD: headers as for GET, no body
  bool keep_alive = true;    // false: the connection closes after this reply
  bool http10 = false;       // answer an HTTP/1.0 client

  std::uint64_t content_length() const { return file.is_open() ? file.size() : body.size(); }

  // Appends the status line and headers, ending with the empty line.
  void append_head(std::string& out) const;

  // A short text/plain answer for an error status.
  static reply_t stock(status_t status, bool keep_alive);
};

const char* reason_phrase(status_t status);

}  // namespace morvel::page
