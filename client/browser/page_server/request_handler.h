// Turns a parsed request into a reply: a file of the served folder, or an
// error status. Stateless after construction; shared by every I/O thread.
#pragma once

#include <filesystem>
#include <string>

#include "client/browser/page_server/reply.h"
#include "client/browser/page_server/request.h"

namespace morvel::page {

class request_handler_t {
 public:
  explicit request_handler_t(const std::string& static_dir);
  ~request_handler_t();
  request_handler_t(const request_handler_t&) = delete;
  request_handler_t& operator=(const request_handler_t&) = delete;

  void handle(const request_t& request, reply_t& reply) const;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;  // canonical when the folder exists
  int root_fd_ = -1;            // the folder, held open for lookups below it
};

}  // namespace morvel::page
