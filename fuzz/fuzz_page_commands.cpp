// Page commands as pages send them: the first byte picks the command, the
// rest is its parameter text, and the call goes through the real dispatcher,
// command table, facade and streaming-client control. Everything they write
// lands in a scratch installation folder; power calls go to a recorder; the
// streaming link is built but never listens. Every command of the table is in
// exactly one of the lists below; the target refuses to start otherwise, so a
// new command is placed here on purpose.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/bridge/command_thread.h"
#include "client/bridge/dispatcher.h"
#include "client/bridge/json_text.h"
#include "client/bridge/page_script.h"
#include "client/services/base_api.h"
#include "client/services/command_table.h"
#include "client/vantor/vantor_control.h"
#include "client/vantor/vantor_link.h"
#include "common/task/timing_task.h"
#include "fuzz/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace morvel;

// Commands whose parameter the fuzz input supplies.
const std::vector<std::string> fuzzed = {
    "create_desk_shortcut", "download_file", "create_desk_image", "read_cache_data", "write_cache_data",
    "clear_cache_data", "is_file_exist", "write_to_local", "write_file", "read_file",
    "remove_file", "query_process_params", "read_ini", "write_ini", "write_log",
    "vantor_cfg_video", "cmd_opt"};

// Commands that ignore their parameter, and is_process_exist, whose name only
// meets an equality test against the process table: each walks /proc or the
// system's facts for hundreds of milliseconds, so they run once per client
// instead of once per input.
const std::vector<std::pair<std::string, std::string>> once = {
    {"query_process", ""}, {"query_system_info", ""}, {"query_jf_netbar_info", ""},
    {"query_ygx_netbar_info", ""}, {"query_index_url", ""}, {"query_netbar_info", ""},
    {"app_path", ""}, {"query_computer_info", ""}, {"pc_shutdown", ""}, {"pc_reboot", ""},
    {"query_hwinfo", ""}, {"query_hero_location", ""}, {"read_from_local", ""},
    {"get_sys_resolution_ratio", ""}, {"vantor_delay", ""}, {"vantor_reset_conn", ""},
    {"vantor_connect_status", ""}, {"vantor_nooptime", ""},
    {"is_process_exist", "orbin_fuzz_nothing"}, {"is_process_exist", "\xff\xfe"}, {"is_process_exist", ""}};

// Left out, because their job is to act outside the process: the window,
// message and screen-lock commands and vantor_window need the browser host;
// open_default_browser, run_process and run_game start programs;
// kill_progress ends programs machine-wide; ping and s_ping send probes to the
// addresses they are given.
const std::vector<std::string> left_out = {
    "pop_wnd", "close_pop_wnd", "show_pop_wnd", "hide_pop_wnd", "show_minsized", "show_maxsized",
    "show_restore", "drag_wnd", "to_browser", "lock_screen", "unlock_screen", "vantor_window",
    "open_default_browser", "run_process", "run_game", "kill_progress", "ping", "s_ping"};

// The commands of the table that are in none of the lists or in more than
// one, and the listed names the table does not hold.
std::vector<std::string> misplaced_commands() {
  std::map<std::string, int> listed;
  for (const auto& name : fuzzed) ++listed[name];
  for (const auto& name : left_out) ++listed[name];
  std::map<std::string, bool> in_once;
  for (const auto& [name, param] : once) in_once[name] = true;
  for (const auto& [name, yes] : in_once) ++listed[name];
  std::vector<std::string> wrong;
  for (const auto& entry : command_table({})) {
    const auto it = listed.find(entry.name);
    if (it == listed.end() || it->second != 1) wrong.push_back(entry.name);
    if (it != listed.end()) listed.erase(it);
  }
  for (const auto& [name, count] : listed) wrong.push_back(name);
  return wrong;
}

// A client without windows, rebuilt now and then so the pages' cache and the
// stored data do not grow for the whole run.
struct client_t {
  explicit client_t(const fs::path& base)
      : timing(logger::null_log()),
        api(logger::null_log(), timing, options(base)),
        link(logger::null_log(), {0, 64 * 1024}),
        control(link, parts(base)),
        dispatcher(funcs, thread, logger::null_log(),
                   [this](const cef::page_call_t& call, const std::string& reply) {
                     // The script form the page gets when a reply cannot go as a plain call.
                     last_script = cef::make_call_script(call.js_call_back_func, reply);
                   }) {
    timing.start();
    control.install_callbacks();
    command_deps_t deps{&api, {}, control.commands()};
    register_commands(funcs, deps);
  }
  ~client_t() {
    thread.stop();
    api.stop_lanes();
    timing.stop();
  }

  static base_api_t::options_t options(const fs::path& base) {
    base_api_t::options_t o;
    o.base_dir = base.string() + "/";
    o.exit_windows = [](std::uint32_t) { return false; };
    o.work_area_size = [] { return std::pair{1920, 1040}; };
    o.index_url_text = [] { return std::string("http://127.0.0.1:1/index.html"); };
    o.game_menu_program = "/nonexistent/menu";
    return o;
  }

  vantor_control_t::collaborators_t parts(const fs::path& base) {
    vantor_control_t::collaborators_t p;
    p.base_dir = base.string() + "/";
    p.video_lane = [](vantor_control_t::task_t task) { task(); };
    p.page_lane = [](vantor_control_t::task_t task) { task(); };
    p.deliver = [](const std::string&) {};
    p.store_params = [this](const std::string& name, const std::string& params) {
      api.set_process_params(name, params);
    };
    return p;
  }

  task::timing_task_t timing;
  base_api_t api;
  vantor_link_t link;
  vantor_control_t control;
  cef::func_map_t funcs;
  cef::command_thread_t thread;
  cef::dispatcher_t dispatcher;
  std::string last_script;
};

fs::path install_dir() { return fuzz::scratch_dir() / "install"; }
fs::path desk_dir() { return fuzz::scratch_dir() / "desk"; }

// The shortcut's folder and file name are the page's choice; here they are
// kept inside the scratch folder.
std::string confined_shortcut(const std::string& param) {
  Json::Value root;
  if (!parse_json(param, root) || !root.isObject()) return param;
  root["lnk_file_dir"] = desk_dir().string();
  if (root["lnk_file_name"].isString()) {
    std::string name = root["lnk_file_name"].asString();
    name = name.substr(name.find_last_of('/') == std::string::npos ? 0 : name.find_last_of('/') + 1);
    root["lnk_file_name"] = name;
  }
  return write_compact(root);
}

std::unique_ptr<client_t> client;
unsigned calls = 0;

// Every command answers the page (a handler that threw would leave no reply)
// with cb("<text>"), the text one JSON string literal whatever bytes it holds.
void call(const std::string& name, const std::string& param) {
  client->last_script.clear();
  client->dispatcher.run({1, 1, name, param, "cb"});
  const std::string& script = client->last_script;
  if (script.rfind("cb(", 0) != 0 || script.back() != ')') std::abort();
  Json::Value text;
  if (!parse_json(script.substr(3, script.size() - 4), text) || !text.isString()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const auto wrong = misplaced_commands(); !wrong.empty()) {
    for (const auto& name : wrong) {
      std::fprintf(stderr, "page command not in exactly one list of this target: %s\n", name.c_str());
    }
    std::abort();
  }
  // Nothing of the desktop's settings or home may be touched.
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::setenv("HOME", fuzz::scratch_dir().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (fuzz::scratch_dir() / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (fuzz::scratch_dir() / "data").c_str(), 1);
  ::setenv("ORBIN_HKLM_FILE", (fuzz::scratch_dir() / "hklm.reg").c_str(), 1);
  fs::create_directories(desk_dir());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (!client || ++calls % 20000 == 0) {
    client.reset();
    std::error_code ec;
    fs::remove_all(install_dir(), ec);
    fs::create_directories(install_dir() / "config");
    client = std::make_unique<client_t>(install_dir());
    if (calls == 0) {
      for (const auto& [name, param] : once) call(name, param);
    }
  }
  const std::string& name = fuzzed[data[0] % fuzzed.size()];
  std::string param(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (name == "create_desk_shortcut") param = confined_shortcut(param);
  call(name, param);
  return 0;
}
