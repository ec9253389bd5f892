// The command table: command name -> handler, guarded by one mutex.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace morvel::cef {

// Parameter text in, reply text out.
using js_func_t = std::function<std::string(const std::string&)>;

class func_map_t {
 public:
  // A second registration under the same name replaces the first.
  void add_func(const std::string& name, js_func_t func);

  // Copies the handler out so it runs after the mutex is released; a handler
  // may therefore look commands up itself.
  bool find_func(const std::string& name, js_func_t& out) const;

  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, js_func_t> funcs_;
};

}  // namespace morvel::cef
