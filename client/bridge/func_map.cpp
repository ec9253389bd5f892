/*
 * Stores each handler with its call kind in a name-ordered map; every member takes the one mutex.
 */
#include "client/bridge/func_map.h"

namespace morvel::cef {

void func_map_t::add_func(const std::string& name, js_func_t func, call_kind_t kind) {
  std::lock_guard lock(mutex_);
  funcs_[name] = entry_t{std::move(func), kind};
}

bool func_map_t::find_func(const std::string& name, js_func_t& out, call_kind_t* kind) const {
  std::lock_guard lock(mutex_);
  auto it = funcs_.find(name);
  if (it == funcs_.end()) {
    // Clears out on a miss, so a caller never runs a handler left from an earlier lookup.
    out = nullptr;
    return false;
  }
  out = it->second.func;
  if (kind) *kind = it->second.kind;
  return true;
}

std::size_t func_map_t::size() const {
  std::lock_guard lock(mutex_);
  return funcs_.size();
}

}  // namespace morvel::cef
