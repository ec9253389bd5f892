// The map from window id to browser, with the lookups the host needs:
// a browser may be known under several ids, and closing it removes one.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace morvel::cef {

template <typename T>
class window_id_map_t {
 public:
  using ref_t = std::shared_ptr<T>;

  // An existing entry under the same id is replaced.
  void set(const std::string& id, ref_t browser) {
    std::lock_guard lock(mutex_);
    map_[id] = std::move(browser);
  }

  ref_t find(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto it = map_.find(id);
    return it == map_.end() ? nullptr : it->second;
  }

  // The last id, in ascending order, that holds this browser; "" when none.
  std::string id_of(const T* browser) const {
    std::lock_guard lock(mutex_);
    return id_of_locked(browser);
  }

  bool erase(const std::string& id) {
    std::lock_guard lock(mutex_);
    return map_.erase(id) > 0;
  }

  // Removes the entry found by id_of; returns the id removed.
  std::string erase_browser(const T* browser) {
    std::lock_guard lock(mutex_);
    const std::string id = id_of_locked(browser);
    map_.erase(id);
    return id;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return map_.size();
  }

 private:
  std::string id_of_locked(const T* browser) const {
    std::string found;
    for (const auto& [id, ref] : map_)
      if (ref.get() == browser) found = id;
    return found;
  }

  mutable std::mutex mutex_;
  std::map<std::string, ref_t> map_;
};

}  // namespace morvel::cef
