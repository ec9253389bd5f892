// Starting, listing and stopping programs for pages: run_process, run_game,
// query_process, kill_progress, is_process_exist, query_process_params.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "client/services/locked_map.h"
#include "client/services/vantor_hooks.h"
#include "common/config/program_names.h"
#include "common/log/logger.h"

namespace morvel {

// The café's game menu program; the fixed folder it has on the café's other
// workstations has no counterpart here, so it lives in one place.
inline constexpr const char* game_menu_program = "/opt/pelmorclient64/pelmormenu64";
// Registry key of the café's game client; its "InstDir" holds "prerun".
inline constexpr const char* game_client_key = "SOFTWARE\\{3798BE84-4E13-4b81-B8CF-5063730FF905}\\brenvik";

class process_service_t {
 public:
  struct options_t {
    vantor_hooks_t vantor;
    // File name of the streaming client.
    std::string vantor_name = program_names::vantor;
    std::string menu_program = game_menu_program;
    // The installation folder, ending in '/': relative program paths resolve
    // against it, never against the current folder.
    std::string base_dir;
  };

  // params: program file name -> parameter text it was last started with.
  // current_process: the client's own file name, read at the first listing.
  process_service_t(logger::log_func_t app_log, locked_map_t<std::string, std::string>& params,
                    std::function<std::string()> current_process, options_t options);

  std::string run_process(const std::string& param);
  std::string run_game(const std::string& param);
  std::string query_process();
  // Always answers the empty text.
  std::string kill_progress(const std::string& name);
  // "1" or "0".
  std::string is_process_exist(const std::string& name);
  std::string query_process_params(const std::string& name);

 private:
  const std::set<std::string>& excluded_names();
  std::string program_path(const std::string& path) const;

  logger::log_func_t app_log_;
  locked_map_t<std::string, std::string>& params_;
  std::function<std::string()> current_process_;
  options_t options_;
  std::once_flag excluded_once_;
  std::set<std::string> excluded_;
};

}  // namespace morvel
