// The contents of small public files, kept so that a repeated request costs
// one stat of the path instead of open, stat, read and close. An entry is
// used only while the path still names the same file, unchanged (device,
// inode, size, modification and change times), so a file an update replaced
// is read afresh. Shared by every I/O thread.
#pragma once

#include <sys/stat.h>

#include <time.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace morvel::page {

class small_file_cache_t {
 public:
  static constexpr std::size_t max_file = 32 * 1024;  // larger ones go out by sendfile, cheaper at that size
  static constexpr std::size_t max_total = 4 << 20;  // bytes of content kept at most
  static constexpr std::size_t max_entries = 512;

  // The content kept for `relative`, when `now` (a stat of the path, links
  // not followed) shows the same file as when it was kept.
  std::shared_ptr<const std::string> find(const std::string& relative, const struct stat& now) const;
  // Keeps `content` read from the file `was` describes (a regular file the
  // handler opened by its own name and found public). File times tick
  // coarsely, so a write in the same tick as `was` would leave them alone:
  // a file changed less than `settle_seconds` before `now` (the wall clock)
  // is not kept.
  static constexpr long settle_seconds = 2;

  // Paths last seen naming a larger file are opened straight away, without
  // the stat that would only find them too large again.
  bool known_large(const std::string& relative) const;
  void note_large(const std::string& relative);
  void keep(const std::string& relative, const struct stat& was, std::string content, const struct timespec& now);

 private:
  struct entry_t {
    struct stat was {};
    std::shared_ptr<const std::string> content;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, entry_t> entries_;
  std::unordered_set<std::string> large_;
  std::size_t total_ = 0;
};

}  // namespace morvel::page
