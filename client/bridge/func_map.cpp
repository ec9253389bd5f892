#include "client/bridge/func_map.h"

namespace morvel::cef {

void func_map_t::add_func(const std::string& name, js_func_t func) {
  std::lock_guard lock(mutex_);
  funcs_[name] = std::move(func);
}

bool func_map_t::find_func(const std::string& name, js_func_t& out) const {
  std::lock_guard lock(mutex_);
  auto it = funcs_.find(name);
  if (it == funcs_.end()) {
    out = nullptr;
    return false;
  }
  out = it->second;
  return true;
}

std::size_t func_map_t::size() const {
  std::lock_guard lock(mutex_);
  return funcs_.size();
}

}  // namespace morvel::cef
