#include "client/browser/page_server/request_handler.h"

#include <optional>

#include "client/browser/page_server/mime_types.h"
#include "client/browser/page_server/request_host.h"
#include "client/browser/page_server/request_path.h"

namespace morvel::page {

request_handler_t::request_handler_t(const std::string& static_dir) {
  std::error_code ec;
  root_ = std::filesystem::canonical(static_dir, ec);
  if (ec) root_ = std::filesystem::absolute(static_dir, ec).lexically_normal();
  root_fd_ = file_source_t::open_folder(root_);
}

request_handler_t::~request_handler_t() { file_source_t::close_folder(root_fd_); }

bool request_handler_t::open_public(const std::string& path, file_source_t& file) const {
  if (is_private_path(path)) return false;
  if (!file.open_beneath(root_, root_fd_, path)) return false;
  // A link inside the folder may lead into the private part of it.
  const std::string real = file.real_path();
  std::string root = root_.native();
  if (root.empty() || root.back() != '/') root.push_back('/');
  if (real.compare(0, root.size(), root) != 0 || is_private_path(std::string_view(real).substr(root.size()))) {
    file.close();
    return false;
  }
  return true;
}

void request_handler_t::handle(const request_t& request, std::uint16_t port, reply_t& reply) const {
  const bool http10 = request.version_minor == 0;
  const bool head = request.method == "HEAD";
  const host_verdict_t host = check_host(request, port);
  if (host == host_verdict_t::bad) {
    reply = reply_t::stock(status_t::bad_request, request.keep_alive);
  } else if (host == host_verdict_t::foreign) {
    reply = reply_t::stock(status_t::misdirected_request, request.keep_alive);
  } else if (!head && request.method != "GET") {
    reply = reply_t::stock(status_t::method_not_allowed, request.keep_alive);
  } else if (std::optional<std::string> path = relative_path_from_target(request.target); !path) {
    reply = reply_t::stock(status_t::bad_request, request.keep_alive);
  } else {
    reply = reply_t{};
    reply.keep_alive = request.keep_alive;
    if (open_public(*path, reply.file)) {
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
