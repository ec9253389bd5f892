// The tray icon and its menu ("退出", "显示/隐藏 悬浮球").
#pragma once

#include <functional>
#include <memory>

namespace morvel::app {

class tray_t {
 public:
  struct actions_t {
    std::function<void()> double_click;  // left double click
    std::function<void()> quit;          // menu "退出"
    std::function<void()> toggle_ball;   // menu "显示/隐藏 悬浮球"
  };
  // Main thread. icon_path: an image file; empty uses a themed icon.
  tray_t(actions_t actions, const std::string& icon_path);
  ~tray_t();
  // Shows or removes the icon. A tray that appears later embeds it by itself.
  void add();
  void remove();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace morvel::app
