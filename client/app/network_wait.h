// The wait for the network at start: café machines start the client at login,
// often before their network card is up.
#pragma once

#include <functional>

#include "common/log/logger.h"

namespace morvel::app {

// Checks made, a pause apart, before the person is told.
inline constexpr int network_quiet_checks = 3;

struct network_wait_parts_t {
  std::function<bool()> alive;  // a non-loopback interface up with an address
  std::function<void()> pause;  // between the quiet checks
  // Shows the message box and calls `check` every so often while it is up;
  // true once a check said yes (the box then closes by itself), false when
  // the person dismissed the box.
  std::function<bool(const std::function<bool()>& check)> wait_with_box;
};

// True when the network is up (at once or later); false when the person
// chose to quit. Logs every check.
bool wait_for_network(const network_wait_parts_t& parts, const logger::log_func_t& log);

// The message box of wait_with_box on this platform, with `text` and `title`;
// `check` runs on the main loop every `interval_s` seconds.
bool network_box(const char* title, const char* text, unsigned interval_s, const std::function<bool()>& check);

}  // namespace morvel::app
