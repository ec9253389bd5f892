// The service facade behind most page commands: it keeps the state those
// commands share (stored data, the pages' cache, launch parameters, task
// lanes, worker pool, its own "web" log) and answers each command with a
// reply text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "client/netdiag/net_flow.h"
#include "client/services/task_lane.h"
#include "client/services/vantor_hooks.h"
#include "common/config/settings.h"
#include "common/log/logger.h"
#include "common/task/thread_pool.h"
#include "common/task/timing_task.h"

namespace morvel {

class base_api_t {
 public:
  struct options_t {
    // Installation folder, ending in '/'; empty means the executable's folder.
    std::string base_dir;
    // The client's settings (read_ini, write_ini and the "web" log's level);
    // none: a portable folder's config/config.ini below base_dir.
    settings_t* settings = nullptr;
    // Folder of the "web" log's log/ folder and folder of the stored data,
    // each ending in '/'; with no settings given they default to base_dir and
    // base_dir + "config/". Empty: nothing is written.
    std::string state_dir;
    std::string data_dir;
    // Power off or restart through the login manager; replaceable so tests
    // never touch the machine.
    std::function<bool(std::uint32_t flags)> exit_windows;
    // Runs to_browser in the window a {"wnd_id":…,"content":…} push names.
    std::function<void(const std::string& json)> push_to_browser;
    // The streaming-client link's part in run_process and kill_progress;
    // empty until the link is built.
    vantor_hooks_t vantor;
    // Facts the client shell owns, asked for at each call: the primary
    // monitor's work area (width, height) and the main frame's second address
    // text. Empty: 0 by 0 and the empty text.
    std::function<std::pair<int, int>()> work_area_size;
    std::function<std::string()> index_url_text;
    // The café's game menu program; empty: game_menu_program.
    std::string game_menu_program;
  };

  // app_log is the application's log (start-up messages); the timing task
  // flushes and rotates the facade's own daily "web" log.
  base_api_t(logger::log_func_t app_log, task::timing_task_t& timing, options_t options);
  base_api_t(logger::log_func_t app_log, task::timing_task_t& timing);
  ~base_api_t();
  base_api_t(const base_api_t&) = delete;
  base_api_t& operator=(const base_api_t&) = delete;

  // Loads the stored key/value data (a failure is logged and start-up goes
  // on with whatever was read). Returns true.
  bool init();

  // Remembers the client's own executable name and, when given, the
  // parameters it was started with.
  void set_current_process(const std::string& name, const std::string& params);
  std::string current_process() const;
  // Parameters a process was last launched with.
  bool process_params(const std::string& name, std::string& out) const;
  void set_process_params(const std::string& name, const std::string& params);

  // The three lanes, in this order; started just before the main window is
  // requested, stopped at exit.
  task_lane_t& ping_lane();
  task_lane_t& video_lane();
  task_lane_t& page_lane();
  void start_lanes();
  void stop_lanes();

  task::ThreadPool& pool();
  // The streaming client's traffic rates: get_rates(program_names::vantor, up, down).
  netdiag::net_flow_t& traffic_monitor();
  const std::string& family_ver() const;
  const std::string& base_dir() const;
  // The "web" log: trace and debug only when its own verbose flag is on.
  logger::log_func_t web_log() const;
  // Writes the "web" log's buffered lines to its file now (before the
  // process ends without running destructors).
  void flush_logs();

  // Local storage, files and ini access.
  std::string write_to_local(const std::string& param);
  std::string read_from_local();
  std::string write_file(const std::string& param);
  std::string read_file(const std::string& param);
  std::string remove_file(const std::string& param);
  std::string read_ini(const std::string& param);
  std::string write_ini(const std::string& param);
  std::string is_file_exist(const std::string& param);
  std::string write_log(const std::string& param);

  // Power and the pages' cache.
  void pc_shutdown();
  void pc_reboot();
  void write_cache_data(const std::string& param);
  std::string read_cache_data(const std::string& key);
  void clear_cache_data(const std::string& key);

  // Probes: queue the probing on the ping lane and answer "" at once; the
  // result goes to the window "main" as a push. command is "ping" or "s_ping".
  std::string ping(const std::string& command, const std::string& param);
  // Processes and games.
  std::string run_process(const std::string& param);
  std::string run_game(const std::string& param);
  std::string query_process();
  std::string kill_progress(const std::string& name);
  std::string is_process_exist(const std::string& name);
  std::string query_process_params(const std::string& name);

  // Desktop integration.
  std::string open_default_browser(const std::string& param);
  std::string create_desk_shortcut(const std::string& param);
  std::string create_desk_image(const std::string& param);
  std::string download_file(const std::string& param);

  // System and café facts.
  std::string query_system_info();
  std::string query_computer_info();
  std::string query_hwinfo();
  std::string query_hero_location();
  std::string query_netbar_info();
  std::string query_jf_netbar_info();
  std::string query_ygx_netbar_info();
  std::string query_index_url();
  std::string app_path();
  std::string get_sys_resolution_ratio();

  struct impl;

 private:
  std::unique_ptr<impl> impl_;
};

}  // namespace morvel
