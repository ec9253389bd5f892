// The tray icon and its menu ("退出", "显示/隐藏 悬浮球"): a StatusNotifierItem
// while a StatusNotifier watcher is on the session bus, else an XEmbed icon.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/log/logger.h"

namespace morvel::app {

class tray_t {
 public:
  struct actions_t {
    std::function<void()> double_click;  // left double click, or the panel's activation
    std::function<void()> quit;          // menu "退出"
    std::function<void()> toggle_ball;   // menu "显示/隐藏 悬浮球"
  };
  // Main thread. icon_path: an image file; empty uses a themed icon.
  tray_t(actions_t actions, const std::string& icon_path, logger::log_func_t log = logger::null_log());
  ~tray_t();
  // Shows or removes the icon. A tray that appears later embeds it by itself,
  // and a watcher that appears or leaves takes the icon over or gives it back.
  void add();
  void remove();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace morvel::app
