// update_service: the root side of a system installation's updates, started
// by systemd (orbin-update.socket, orbin-update.timer) with its socket handed
// over. Links no GUI library.
//
// update_service [--settings DIR] [--state DIR] [--logs DIR]
//   defaults /etc/orbin/, /var/lib/orbin/, /var/log/orbin/ (tests use others).
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/config/install_kind.h"
#include "common/config/paths.h"
#include "common/log/logger.h"
#include "updater/last_run.h"
#include "updater/service/listen_fds.h"
#include "updater/service/root_folder.h"
#include "updater/service/service_log.h"
#include "updater/service/service_run.h"
#include "updater/service/update_server.h"

namespace {

using logger::level_t;

// Appends '/' so paths can be joined by concatenation; an empty argument becomes "/".
std::string folder_arg(const char* text) {
  std::string s = text;
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

}  // namespace

// umask 022 keeps group and other write bits off everything created, which ensure_own_folder would
// refuse on the folders made here.
int main(int argc, char** argv) {
  ::umask(022);
  // A journal that goes away must not end a run half-way.
  std::signal(SIGPIPE, SIG_IGN);
  morvel::update_service::service_places_t places;
  places.install_dir = morvel::module_dir();
  places.settings_dir = morvel::system_etc_dir;
  places.state_dir = morvel::service_state_dir;
  std::string logs = morvel::service_log_dir;
  // Each option takes the next argument as its value; an unknown option, or one given last with no
  // value, prints usage and exits with 2.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 < argc && arg == "--settings") {
      places.settings_dir = folder_arg(argv[++i]);
    } else if (i + 1 < argc && arg == "--state") {
      places.state_dir = folder_arg(argv[++i]);
    } else if (i + 1 < argc && arg == "--logs") {
      logs = folder_arg(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--settings DIR] [--state DIR] [--logs DIR]\n", argv[0]);
      return 2;
    }
  }
  // Also clears the handover variables before any update run can start another program.
  const auto sockets = morvel::update_service::inherited_sockets();

  logger::logger_t logger(false);
  // A log folder that fails the checks leaves the sink writing to standard error only, and the
  // reason is logged there as a warning.
  const std::string log_problem = morvel::update_service::ensure_own_folder(logs);
  logger.add_sink(morvel::update_service::service_log_sink(log_problem.empty() ? logs : std::string()));
  const auto log = logger.log_func();
  if (!log_problem.empty()) log(level_t::warning, "[update service] no log folder: " + log_problem);

  if (morvel::install_kind_of(places.install_dir) != morvel::install_kind_t::system) {
    log(level_t::error, "[update service] " + places.install_dir +
                            " is not a system installation (no root-owned config/system-install)");
    return 1;
  }
  // Exactly one inherited socket is served; none or several end with 1, as does an installation
  // that is not the system kind.
  if (sockets.size() != 1) {
    log(level_t::error, "[update service] expects one listening socket from systemd, got " +
                            std::to_string(sockets.size()));
    return 1;
  }
  // Default options: a run at start, then serving until 30 s idle; places is captured by reference
  // and outlives the server because both live until main returns.
  morvel::update_service::update_server_t server(
      sockets.front(),
      [&](const morvel::progress_func_t& progress) { morvel::update_service::run_update(places, log, progress); },
      log, {});
  return server.serve();
}
