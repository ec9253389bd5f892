// An ordered map behind one mutex; every operation holds it throughout.
#pragma once

#include <json/json.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace morvel {

template <typename K, typename V>
class locked_map_t {
 public:
  void set(const K& key, V value) {
    std::lock_guard lock(mutex_);
    map_[key] = std::move(value);
  }

  // Leaves out unchanged when the key is missing.
  bool get(const K& key, V& out) const {
    std::lock_guard lock(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return false;
    out = it->second;
    return true;
  }

  void erase(const K& key) {
    std::lock_guard lock(mutex_);
    map_.erase(key);
  }

  std::map<K, V> snapshot() const {
    std::lock_guard lock(mutex_);
    return map_;
  }

  void assign(std::map<K, V> map) {
    std::lock_guard lock(mutex_);
    map_ = std::move(map);
  }

 protected:
  mutable std::mutex mutex_;
  std::map<K, V> map_;
};

// Pages' cache: each key holds the values written under it, in order.
class cache_map_t : public locked_map_t<std::string, std::vector<Json::Value>> {
 public:
  bool append_value(const std::string& key, Json::Value value) {
    std::lock_guard lock(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return false;
    it->second.push_back(std::move(value));
    return true;
  }

  void set_list(const std::string& key, std::vector<Json::Value> list) {
    std::lock_guard lock(mutex_);
    map_[key] = std::move(list);
  }

  // Appends the key's values to out (an array); out is untouched for a missing key.
  void collect(const std::string& key, Json::Value& out) const {
    std::lock_guard lock(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return;
    for (const auto& value : it->second) out.append(value);
  }
};

}  // namespace morvel
