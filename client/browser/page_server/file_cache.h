// What an I/O thread keeps of the files it served, so that a repeated
// request costs one stat of the path: the content of small files, and an
// open descriptor of larger ones (sent with sendfile, which reads the file's
// current pages). An entry is used only while the path still names the same
// file, unchanged (device, inode, size, modification and change times), so a
// file an update replaced or edited is read afresh.
// One per I/O thread, used on that thread only: no lock, no shared counters.
#pragma once

#include <sys/stat.h>

#include <time.h>

#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>

#include "client/browser/page_server/file_source.h"

namespace morvel::page {

struct file_cache_limits_t {
  std::size_t max_total = 4 << 20;  // bytes of content kept at most
  std::size_t max_entries = 512;
  std::size_t max_open = 64;  // descriptors kept open at most
};

class file_cache_t {
 public:
  static constexpr std::size_t max_file = 32 * 1024;  // larger ones go out by sendfile, cheaper at that size
  // File times tick coarsely, so a write in the same tick as the stat taken
  // when the content was read would leave them alone: content of a file
  // changed less than `settle_seconds` before the wall clock is not kept.
  // (An open descriptor needs no such wait: sendfile reads what is there.)
  static constexpr long settle_seconds = 2;

  explicit file_cache_t(file_cache_limits_t limits = {}) : limits_(limits) {}
  file_cache_t(const file_cache_t&) = delete;
  file_cache_t& operator=(const file_cache_t&) = delete;

  struct found_t {
    std::shared_ptr<const std::string> content;  // a small file's bytes, or
    std::shared_ptr<const file_source_t> file;   // a larger file, open
  };
  // What is kept for `relative`, when `now` (a stat of the path, links not
  // followed) shows the same file as when it was kept; both empty otherwise.
  found_t find(const std::string& relative, const struct stat& now) const;

  // Keeps `content` read from the file `was` describes (a regular file the
  // handler opened by its own name and found public); `now` is the wall clock.
  void keep(const std::string& relative, const struct stat& was, std::string content, const struct timespec& now);
  // Keeps `file` (opened by its own name and found public) open for later
  // requests of `relative`.
  void keep_open(const std::string& relative, std::shared_ptr<const file_source_t> file);

 private:
  struct entry_t {
    struct stat was {};
    std::shared_ptr<const std::string> content;
    std::shared_ptr<const file_source_t> file;
  };
  // The cache belongs to the first thread that uses it (asserted).
  void check_thread() const;
  void forget(const std::string& relative);
  void make_room(std::size_t content_size, bool opening);

  const file_cache_limits_t limits_;
  std::unordered_map<std::string, entry_t> entries_;
  std::size_t total_ = 0;  // bytes of content kept
  std::size_t open_ = 0;   // descriptors kept
  mutable std::thread::id owner_;
};

}  // namespace morvel::page
