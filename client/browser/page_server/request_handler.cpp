/*
 * Turns a parsed request into a reply. handle checks the Host, then the method, then the target,
 * with each failure giving a stock error, and otherwise serves a file beneath the static folder
 * through open_public_or_kept. That method serves the cache's copy or open file when the cache
 * returns one for the file's current stat; otherwise it opens the file through open_public, which
 * refuses private paths and links that lead out of the folder or into its private part. A regular
 * file reached by its own name is then stored in the cache, as content when small or as the open
 * file when larger than max_file. The folder is resolved and opened once in the constructor and
 * closed in the destructor.
 */
#include "client/browser/page_server/request_handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <optional>

#include "client/browser/page_server/mime_types.h"
#include "client/browser/page_server/request_host.h"
#include "client/browser/page_server/request_path.h"

namespace morvel::page {

// canonical fails when the folder does not resolve; the fallback still gives a normalized absolute
// root_, and open_public_or_kept checks root_fd_ >= 0 before using it.
request_handler_t::request_handler_t(const std::string& static_dir) {
  std::error_code ec;
  root_ = std::filesystem::canonical(static_dir, ec);
  if (ec) root_ = std::filesystem::absolute(static_dir, ec).lexically_normal();
  root_fd_ = file_source_t::open_folder(root_);
}

request_handler_t::~request_handler_t() { file_source_t::close_folder(root_fd_); }

// The prefix check adds a trailing slash so that, with root "/srv/pages", a real path
// "/srv/pages-old/x" does not count as inside the folder.
bool request_handler_t::open_public(const std::string& path, file_source_t& file) const {
  if (is_private_path(path)) return false;
  if (!file.open_beneath(root_, root_fd_, path)) return false;
  // Reached by its own name, the file is the public one the path names.
  if (file.reached_literally()) return true;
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

bool request_handler_t::open_public_or_kept(const std::string& path, file_cache_t& cache, reply_t& reply) const {
  if (is_private_path(path)) return false;
  // AT_SYMLINK_NOFOLLOW makes a link report a non-regular mode, so a path that is a link never
  // uses the cache.
  struct stat now {};
  const bool stated = root_fd_ >= 0 && ::fstatat(root_fd_, path.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISREG(now.st_mode);
  if (stated) {
    // The stat just taken is passed so the cache can compare it with what it kept for this path.
    file_cache_t::found_t found = cache.find(path, now);
    if (found.content) {
      reply.kept = std::move(found.content);
      return true;
    }
    if (found.file) {
      reply.kept_file = std::move(found.file);
      return true;
    }
  }
  if (!open_public(path, reply.file)) return false;
  // Only a file reached by its own name is kept: the stat above names it.
  if (!stated || !reply.file.reached_literally()) return true;
  // A file above max_file is not read into memory; the open file is shared between the cache and
  // this reply.
  if (reply.file.size() > file_cache_t::max_file) {
    auto open = std::make_shared<const file_source_t>(std::move(reply.file));
    cache.keep_open(path, open);
    reply.kept_file = std::move(open);
    return true;
  }
  std::string content(static_cast<std::size_t>(reply.file.size()), '\0');
  std::size_t got = 0;
  // read_at may return fewer bytes than asked for, so reading continues at offset got until the
  // string is full or a read returns 0 or less.
  while (got < content.size()) {
    const long n = reply.file.read_at(content.data() + got, content.size() - got, got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != content.size()) return true;  // changing under us: sent from the file as before
  // The open file's stat is taken before close and handed to the cache with the current clock
  // time.
  const struct stat was = reply.file.status();
  reply.file.close();
  // The reply gets its own copy of the content before the string is moved into the cache.
  reply.kept = std::make_shared<const std::string>(content);
  struct timespec now_time {};
  ::clock_gettime(CLOCK_REALTIME, &now_time);
  cache.keep(path, was, std::move(content), now_time);
  return true;
}

void request_handler_t::handle(const request_t& request, std::uint16_t port, file_cache_t& cache,
                               reply_t& reply) const {
  // Any minor version 0 is answered as HTTP/1.0.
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
    // The reply is reset first so that no file, kept content or body from an earlier use of this
    // reply object is left in it.
    reply = reply_t{};
    reply.keep_alive = request.keep_alive;
    if (open_public_or_kept(*path, cache, reply)) {
      reply.status = status_t::ok;
      reply.content_type = content_type_for(*path);
    } else {
      reply = reply_t::stock(status_t::not_found, request.keep_alive);
    }
  }
  // Set after every branch, so stock error replies also honour HEAD and answer HTTP/1.0 clients in
  // their version.
  reply.head_only = head;
  reply.http10 = http10;
}

}  // namespace morvel::page
