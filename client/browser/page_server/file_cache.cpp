/*
 * Caches file contents and open descriptors for one I/O thread, keyed by relative path, and hands
 * them out only while a fresh stat of the path matches the stored one. Both keep and keep_open
 * first drop any entry for the path through forget, then call make_room, then store, so total_ and
 * open_ always count exactly what entries_ holds. find never changes the map; a stale entry stays
 * until the same path is kept again or make_room clears it.
 */
#include "client/browser/page_server/file_cache.h"

#include <cassert>
#include <iterator>
#include <utility>

namespace morvel::page {
namespace {

// Times are compared to the nanosecond, so any rewrite that moves mtime or ctime makes find miss,
// even at the same size.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

void file_cache_t::check_thread() const {
  const std::thread::id me = std::this_thread::get_id();
  // A default id means no owner yet, so the first caller claims the cache; the assert only checks
  // in builds without NDEBUG.
  if (owner_ == std::thread::id()) owner_ = me;
  assert(owner_ == me && "a file cache is used by one I/O thread only");
  (void)me;
}

file_cache_t::found_t file_cache_t::find(const std::string& relative, const struct stat& now) const {
  check_thread();
  const auto it = entries_.find(relative);
  if (it == entries_.end() || !same_file(it->second.was, now)) return {};
  return {it->second.content, it->second.file};
}

void file_cache_t::forget(const std::string& relative) {
  check_thread();
  const auto it = entries_.find(relative);
  if (it == entries_.end()) return;
  // The counters are lowered before the erase so that they keep matching the remaining entries.
  if (it->second.content) total_ -= it->second.content->size();
  if (it->second.file) --open_;
  entries_.erase(it);
}

void file_cache_t::make_room(std::size_t content_size, bool opening) {
  // Past any bound the cache starts again: a page folder is small, so this
  // happens only when something walks many different files. Past the bound
  // of descriptors only the open files go; the contents stay.
  if (entries_.size() >= limits_.max_entries || total_ + content_size > limits_.max_total) {
    // With max_entries 512, keeping a 513th distinct path empties the whole map; forget runs
    // first, so re-keeping a known path does not count twice.
    entries_.clear();
    total_ = 0;
    open_ = 0;
  } else if (opening && open_ >= limits_.max_open) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      // Only entries holding a descriptor go; content-only entries survive this pass.
      it = it->second.file ? entries_.erase(it) : std::next(it);
    }
    open_ = 0;
  }
}

void file_cache_t::keep(const std::string& relative, const struct stat& was, std::string content,
                        const struct timespec& now) {
  // A length that differs from st_size means the file changed between the stat and the read, so
  // nothing is kept.
  if (content.size() > max_file || content.size() > limits_.max_total ||
      static_cast<std::size_t>(was.st_size) != content.size()) {
    return;
  }
  // With mtime 100 s and now 101 s, 102 <= 101 fails and the content is refused; from now 102 s on
  // it is kept.
  const auto settled = [&](const struct timespec& t) { return t.tv_sec + settle_seconds <= now.tv_sec; };
  if (!settled(was.st_mtim) || !settled(was.st_ctim)) return;
  forget(relative);
  make_room(content.size(), false);
  total_ += content.size();
  entries_[relative] = entry_t{was, std::make_shared<const std::string>(std::move(content)), nullptr};
}

void file_cache_t::keep_open(const std::string& relative, std::shared_ptr<const file_source_t> file) {
  // A max_open of 0 turns descriptor caching off entirely.
  if (!file || !file->is_open() || limits_.max_open == 0) return;
  forget(relative);
  make_room(0, true);
  ++open_;
  entries_[relative] = entry_t{file->status(), nullptr, std::move(file)};
}

}  // namespace morvel::page
