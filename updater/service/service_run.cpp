#include "updater/service/service_run.h"

#include <unistd.h>

#include <ctime>

#include "updater/auto_update.h"
#include "updater/install_lock.h"
#include "updater/last_run.h"
#include "updater/service/capture_right.h"
#include "updater/service/service_protocol.h"
#include "updater/service/root_folder.h"
#include "updater/update_config.h"

namespace morvel::update_service {

using logger::level_t;

namespace {

// The accepted versions and the last run's record are read by name by
// orbin_cli --status as any user; the folder stays unlistable (the unit's
// StateDirectoryMode says the same).
constexpr mode_t state_folder_mode = 0711;

}  // namespace

void run_update(const service_places_t& places, const logger::log_func_t& log, const progress_func_t& progress) {
  const auto refuse = [&](const std::string& why) {
    log(level_t::error, "[update] " + why);
    if (ensure_own_folder(places.state_dir, state_folder_mode).empty()) record_last_run(places.state_dir, {std::time(nullptr)});
    progress(update_stauts_t::failed, 0, 0);
  };
  // Read afresh for each run: the operator may have changed them meanwhile.
  const update_config_t config(places.install_dir, places.settings_dir);
  const std::string keys = config.public_keys();
  if (keys.empty()) {
    return refuse("refused: a system installation takes signed updates only, and " + config.update_ini_name() +
                  " holds no [update] public_key");
  }
  if (const std::string why = ensure_own_folder(places.state_dir, state_folder_mode); !why.empty()) {
    return refuse("refused: no state folder: " + why);
  }
  const install_lock_t lock(places.install_dir);
  if (lock.state() != install_lock_t::state_t::held) {
    return refuse("refused: another updater works on " + places.install_dir);
  }

  update_environment_t env;
  env.folder = places.install_dir;
  env.public_keys = keys;
  env.state_path = places.state_dir + "update.state";
  env.confined = true;
  env.restart_client = false;
  {
    // Its own files too, put in place only: the next start runs them.
    auto_update_t self(log, {}, env);
    self.run_self("", config.self_manifest_url());
  }
  auto_update_t engine(log, {}, env);
  // The helper's right comes back before the asker hears the end (and starts
  // the client, which starts the helper).
  const std::string helper = places.install_dir + capture_helper_name;
  engine.set_progress([&](update_stauts_t status, std::uint32_t current, std::uint32_t total) {
    if (is_final(status) && ::access(helper.c_str(), F_OK) == 0) {
      if (const std::string why = grant_capture_right(helper); !why.empty()) {
        log(level_t::warning, "[update] " + helper + " keeps no cap_net_raw: " + why);
      }
    }
    // Read by --status as any user; written before the askers hear the end.
    if (is_final(status)) {
      record_last_run(places.state_dir, {std::time(nullptr), status == update_stauts_t::finished,
                                         engine.nothing_to_do(), current, total});
    }
    progress(status, current, total);
  });
  engine.finish_run("", config.client_manifest_url(), 0, config.client_program_path());
}

}  // namespace morvel::update_service
