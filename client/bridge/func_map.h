// The command table: command name -> handler, guarded by one mutex.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

// The namespace keeps the system's name (no part of that engine is used): crash
// reports carry it, and the service's triage sorts them by the system's names.
namespace morvel::cef {

// Parameter text in, reply text out.
using js_func_t = std::function<std::string(const std::string&)>;

// How a command may be run. Most may block (processes, the network, the
// disk, windows of other programs) and run on the command thread; some
// answer at once from memory or a small file of the installation and may
// also run where the call arrives.
enum class call_kind_t { may_block, answers_at_once };

class func_map_t {
 public:
  // A second registration under the same name replaces the first.
  void add_func(const std::string& name, js_func_t func, call_kind_t kind = call_kind_t::may_block);

  // Copies the handler out so it runs after the mutex is released; a handler
  // may therefore look commands up itself.
  bool find_func(const std::string& name, js_func_t& out, call_kind_t* kind = nullptr) const;

  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  struct entry_t {
    js_func_t func;
    call_kind_t kind;
  };
  std::map<std::string, entry_t> funcs_;
};

}  // namespace morvel::cef
