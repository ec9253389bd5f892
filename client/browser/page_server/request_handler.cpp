#include "client/browser/page_server/request_handler.h"

#include <optional>

#include "client/browser/page_server/mime_types.h"
#include "client/browser/page_server/request_path.h"

namespace morvel::page {

request_handler_t::request_handler_t(const std::string& static_dir) {
  std::error_code ec;
  root_ = std::filesystem::canonical(static_dir, ec);
  if (ec) root_ = std::filesystem::absolute(static_dir, ec).lexically_normal();
  root_fd_ = file_source_t::open_folder(root_);
}

request_handler_t::~request_handler_t() { file_source_t::close_folder(root_fd_); }

void request_handler_t::handle(const request_t& request, reply_t& reply) const {
  const bool http10 = request.version_minor == 0;
  const bool head = request.method == "HEAD";
  if (!head && request.method != "GET") {
    reply = reply_t::stock(status_t::method_not_allowed, request.keep_alive);
  } else if (std::optional<std::string> path = relative_path_from_target(request.target); !path) {
    reply = reply_t::stock(status_t::bad_request, request.keep_alive);
  } else {
    reply = reply_t{};
    reply.keep_alive = request.keep_alive;
    if (reply.file.open_beneath(root_, root_fd_, *path)) {
      reply.status = status_t::ok;
      reply.content_type = content_type_for(*path);
    } else {
      reply = reply_t::stock(status_t::not_found, request.keep_alive);
    }
  }
  reply.head_only = head;
  reply.http10 = http10;
}

}  // namespace morvel::page
