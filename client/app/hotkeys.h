// The two global hotkeys: Ctrl+backslash and Ctrl+slash.
#pragma once

#include <functional>

#include "common/log/logger.h"

namespace morvel::app {

class hotkeys_t {
 public:
  // Main thread; keybinder is initialised here.
  hotkeys_t(std::function<void()> on_backslash, std::function<void()> on_slash, logger::log_func_t log);
  ~hotkeys_t();
  void register_keys();
  void unregister_keys();

 private:
  static void on_key(const char* keystring, void* self);
  std::function<void()> on_backslash_, on_slash_;
  logger::log_func_t log_;
  bool backslash_ = false, slash_ = false;
};

}  // namespace morvel::app
