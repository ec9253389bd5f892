// Turns a parsed request into a reply: a file of the served folder, or an
// error status. The folder's private data is never served, and only requests
// addressed to the server by its loopback name are answered. Stateless after
// construction; shared by every I/O thread, each of which brings its own
// file cache.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "client/browser/page_server/reply.h"
#include "client/browser/page_server/request.h"
#include "client/browser/page_server/file_cache.h"

namespace morvel::page {

class request_handler_t {
 public:
  explicit request_handler_t(const std::string& static_dir);
  ~request_handler_t();
  request_handler_t(const request_handler_t&) = delete;
  request_handler_t& operator=(const request_handler_t&) = delete;

  // `port`: the local port the request came in on; `cache`: the calling
  // I/O thread's.
  void handle(const request_t& request, std::uint16_t port, file_cache_t& cache, reply_t& reply) const;

  const std::filesystem::path& root() const { return root_; }

 private:
  bool open_public(const std::string& path, file_source_t& file) const;
  // open_public, with what the cache holds for a file reached by its own
  // name (a small file's content, a larger file open) used, or kept.
  bool open_public_or_kept(const std::string& path, file_cache_t& cache, reply_t& reply) const;

  std::filesystem::path root_;  // canonical when the folder exists
  int root_fd_ = -1;            // the folder, held open for lookups below it
};

}  // namespace morvel::page
