/*
 * Keeps an in-memory copy of up to three layered ini files and answers value() from it without
 * touching the disk. A background thread replaces the copy when a read finds it older than
 * max_age. write() edits only the user's file and then reloads on the caller's thread. Copies are
 * swapped whole under mutex_, and each load runs under reload_mutex_, taken before mutex_, so
 * loads finish in the order they started.
 */
#include "common/config/settings.h"

#include <filesystem>
#include <vector>

#include "common/config/atomic_file.h"
#include "common/config/ini.h"
#include "common/config/setting_table.h"
#include "common/config/whole_file.h"

namespace morvel {

// The first load happens here, in the initializer list. That works only because files_ and
// max_age_ are declared before texts_. The thread starts last so it sees a fully built object.
settings_t::settings_t(files_t files, std::chrono::milliseconds max_age)
    : files_(std::move(files)), max_age_(max_age), texts_(load()), loaded_at_(std::chrono::steady_clock::now()) {
  thread_ = std::thread([this] { refresher(); });
}

// stopping_ is set under the mutex before the notify, so the refresher either sees it in its wait
// predicate or is woken after it is set. Then join waits out any load in progress.
settings_t::~settings_t() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

// An unlisted key outside [update] counts as user-settable.
bool settings_t::operator_only(std::string_view section, std::string_view key) {
  // Every key of [update], listed or not: they choose where code comes from.
  if (ini_same_name(section, "update")) return true;
  const setting_info_t* s = find_setting("config.ini", section, key);
  return s && s->setter == setter_t::operator_only;
}

// Read in layer order. A path that is empty or equal to an earlier layer's path is read only once.
// A file refused by read_regular_file, because it is missing, not regular or over max_file_bytes,
// is simply absent from the map.
std::shared_ptr<const settings_t::texts_t> settings_t::load() const {
  auto texts = std::make_shared<texts_t>();
  for (const std::string* file : {&files_.user_ini, &files_.operator_ini, &files_.shipped_ini}) {
    if (file->empty() || texts->count(*file)) continue;
    std::string text;
    if (read_regular_file(*file, text, max_file_bytes)) texts->emplace(*file, std::move(text));
  }
  return texts;
}

// The disk is read before mutex_ is taken, so value() callers only wait for the pointer swap.
void settings_t::reload() {
  std::lock_guard reading(reload_mutex_);
  auto fresh = load();
  std::lock_guard lock(mutex_);
  texts_ = std::move(fresh);
  loaded_at_ = std::chrono::steady_clock::now();
}

// Waits until a read asks for a refresh or the destructor asks it to stop. mutex_ is released for
// the disk read, which a FIFO or slow file could hold up.
void settings_t::refresher() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || refresh_wanted_; });
    if (stopping_) return;
    lock.unlock();
    {
      // One reader at a time: a write's own reload never loses to an older
      // background read finishing after it.
      std::lock_guard reading(reload_mutex_);
      auto fresh = load();
      // mutex_ is taken while reload_mutex_ is still held, the same order reload() uses, so the
      // two can never deadlock.
      lock.lock();
      texts_ = std::move(fresh);
      loaded_at_ = std::chrono::steady_clock::now();
    }
    // Cleared only after the load, so requests made during it are folded into this one instead of
    // starting another.
    refresh_wanted_ = false;
  }
}

// The shared_ptr is copied under the lock and searched outside it. A swap made meanwhile cannot
// free the map being read. With max_age 0 every call finds the copy stale and asks for a refresh.
std::string settings_t::value(const std::string& section, const std::string& key, const std::string& def) const {
  std::shared_ptr<const texts_t> texts;
  {
    std::lock_guard lock(mutex_);
    texts = texts_;
    if (!refresh_wanted_ && std::chrono::steady_clock::now() - loaded_at_ >= max_age_) {
      refresh_wanted_ = true;
      wake_.notify_one();
    }
  }
  std::vector<const std::string*> layers;
  if (!operator_only(section, key)) layers.push_back(&files_.user_ini);
  layers.push_back(&files_.operator_ini);
  layers.push_back(&files_.shipped_ini);
  for (const std::string* file : layers) {
    const auto it = texts->find(*file);
    if (it == texts->end()) continue;
    // The first layer that has the key wins, even when its value is empty. Layers without the key
    // fall through, down to def.
    if (auto found = ini_find_value(it->second, section, key)) return *found;
  }
  return def;
}

// write_mutex_ makes the read-modify-write of the user's file one step, so two writers cannot lose
// each other's key. reload() runs after the lock is released.
bool settings_t::write(const std::string& section, const std::string& key, const std::string& value) {
  if (operator_only(section, key) || files_.user_ini.empty()) return false;
  {
    std::lock_guard lock(write_mutex_);
    // Read as the reader reads it: a file the reader would drop for its size
    // is not made, or one long value would make every setting vanish.
    std::string text;
    std::error_code ec;
    // An existing file that the reader would refuse (a FIFO, a folder, an oversized file) is not
    // overwritten. Only a missing file starts from empty text.
    if (std::filesystem::exists(files_.user_ini, ec) && !read_regular_file(files_.user_ini, text, max_file_bytes)) {
      return false;
    }
    // An empty result from ini_set_value refuses the write. So does a result the reader would
    // later drop for its size.
    const auto changed = ini_set_value(text, section, key, value);
    if (!changed || changed->size() > max_file_bytes) return false;
    if (!write_file_atomic(files_.user_ini, *changed, file_access_t::owner_only)) return false;
  }
  reload();
  return true;
}

}  // namespace morvel
