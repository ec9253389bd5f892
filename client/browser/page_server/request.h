// One parsed HTTP request head, as the request handler sees it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace morvel::page {

struct header_t {
  std::string name;
  std::string value;
};

struct request_t {
  std::string method;
  std::string target;  // request-target as sent: origin form, absolute form or "*"
  int version_major = 1;
  int version_minor = 1;
  std::vector<header_t> headers;

  // Filled by the parser from the headers.
  bool keep_alive = true;
  std::size_t content_length = 0;  // body bytes that follow the head; skipped

  void clear() {
    method.clear();
    target.clear();
    version_major = 1;
    version_minor = 1;
    headers.clear();
    keep_alive = true;
    content_length = 0;
  }
};

}  // namespace morvel::page
