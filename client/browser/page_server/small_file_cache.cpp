/*
 * Lookups and inserts for the small-file cache, each under the one mutex so that any I/O thread
 * may call them. find hands out kept content only when a fresh stat matches the stored one field
 * by field. keep stores content only when it is small enough, matches the stat's size and has not
 * changed within settle_seconds. When a bound would be passed, the map is wiped rather than
 * evicted entry by entry. The set of large paths is wiped the same way at max_entries.
 */
#include "client/browser/page_server/small_file_cache.h"

namespace morvel::page {
namespace {

// A file rewritten in place keeps its device and inode, so size and both times, to the nanosecond,
// must also match before kept content is served.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

std::shared_ptr<const std::string> small_file_cache_t::find(const std::string& relative,
                                                            const struct stat& now) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = entries_.find(relative);
  // A stale entry stays in the map; the next keep for the path replaces it and corrects total_.
  if (it == entries_.end() || !same_file(it->second.was, now)) return nullptr;
  return it->second.content;
}

void small_file_cache_t::keep(const std::string& relative, const struct stat& was, std::string content,
                              const struct timespec& now) {
  // Content whose length differs from the stat's size was read while the file changed, so it would
  // not match the stat stored beside it.
  if (content.size() > max_file || static_cast<std::size_t>(was.st_size) != content.size()) return;
  // With settle_seconds 2 and now at 100 s, a time of 98 s passes and 99 s does not.
  const auto settled = [&](const struct timespec& t) { return t.tv_sec + settle_seconds <= now.tv_sec; };
  if (!settled(was.st_mtim) || !settled(was.st_ctim)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // The old entry is subtracted first, so total_ is exact when the bounds are checked below.
  if (const auto it = entries_.find(relative); it != entries_.end()) {
    total_ -= it->second.content->size();
    entries_.erase(it);
  }
  // Past either bound the cache starts again: a page folder is small, so
  // this happens only when something walks many different files.
  if (entries_.size() >= max_entries || total_ + content.size() > max_total) {
    entries_.clear();
    total_ = 0;
  }
  total_ += content.size();
  entries_[relative] = entry_t{was, std::make_shared<const std::string>(std::move(content))};
}

bool small_file_cache_t::known_large(const std::string& relative) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return large_.count(relative) != 0;
}

void small_file_cache_t::note_large(const std::string& relative) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Wiped whole at max_entries, like entries_, so the set holds at most 512 paths.
  if (large_.size() >= max_entries) large_.clear();
  large_.insert(relative);
}

}  // namespace morvel::page
