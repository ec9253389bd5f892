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

  void handle(const request_t& request, reply_t& reply) const;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;  // canonical when the folder exists
};

}  // namespace morvel::page
