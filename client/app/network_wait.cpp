#include "client/app/network_wait.h"

namespace morvel::app {

bool wait_for_network(const network_wait_parts_t& parts, const logger::log_func_t& log) {
  const auto check = [&] {
    const bool alive = parts.alive();
    // Text kept for the service's support, who search stored log files for it.
    log(logger::level_t::warning, logger::format("wait for netcard init [state=%d]", alive ? 1 : 0));
    return alive;
  };
  for (int i = 0; i < network_quiet_checks; ++i) {
    if (check()) return true;
    if (i + 1 < network_quiet_checks) parts.pause();
  }
  log(logger::level_t::warning, "network not up: message box shown, checks go on");
  const bool up = parts.wait_with_box(check);
  if (!up) log(logger::level_t::warning, "network wait dismissed, quit");
  return up;
}

}  // namespace morvel::app
