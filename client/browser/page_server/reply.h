// One answer: status line and headers, then either a short generated body,
// a small file's kept content, or the content of an open file (opened for
// this reply, or held open by the I/O thread's file cache).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "client/browser/page_server/file_source.h"
#include "common/http/status.h"

namespace morvel::page {

using status_t = http::status_t;

struct reply_t {
  status_t status = status_t::ok;
  std::string_view content_type;  // static text
  std::string body;          // used when no file is open and `kept` is empty
  std::shared_ptr<const std::string> kept;  // a small file's content, shared with the cache
  file_source_t file;        // sent after the head when open, or
  std::shared_ptr<const file_source_t> kept_file;  // a larger file the cache holds open
  bool head_only = false;    // HEAD: headers as for GET, no body
  bool keep_alive = true;    // false: the connection closes after this reply
  bool http10 = false;       // answer an HTTP/1.0 client

  // The open file to send after the head, if any.
  const file_source_t* source() const { return kept_file ? kept_file.get() : file.is_open() ? &file : nullptr; }
  std::uint64_t content_length() const { return source() ? source()->size() : content().size(); }
  const std::string& content() const { return kept ? *kept : body; }

  // Appends the status line and headers, ending with the empty line.
  void append_head(std::string& out) const;

  // A short text/plain answer for an error status.
  static reply_t stock(status_t status, bool keep_alive);
};

}  // namespace morvel::page
