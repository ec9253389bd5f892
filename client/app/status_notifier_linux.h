// The tray icon of panels that host icons over D-Bus (StatusNotifierItem),
// its menu exported through libdbusmenu.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "client/app/tray_parts.h"
#include "common/log/logger.h"

namespace morvel::app {

class status_notifier_t {
 public:
  struct parts_t {
    std::function<void()> activate;                 // the host's primary click
    std::function<void(tray_action_t)> menu;        // an entry of the exported menu
    std::function<void()> context_menu;             // a host that asks the item to show its own menu
    std::function<void()> refused;                  // the watcher did not take the item
    std::string icon_path;                          // an image file; empty or unreadable uses a themed icon
    logger::log_func_t log;
  };
  // Main thread. Exports the item on bus and registers it with the watcher;
  // the icon leaves the panel when this object goes away.
  status_notifier_t(GDBusConnection* bus, parts_t parts);
  ~status_notifier_t();
  status_notifier_t(const status_notifier_t&) = delete;
  status_notifier_t& operator=(const status_notifier_t&) = delete;

  // Registers the item again, with a watcher that has just started.
  void register_item();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace morvel::app
