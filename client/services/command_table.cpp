#include "client/services/command_table.h"

#include "client/services/base_api.h"

namespace morvel {

namespace {

using cef::js_func_t;

// Wrapper shapes: most handlers pass the parameter on and return the
// operation's reply; some ignore the parameter or always answer "".
template <typename F>
js_func_t passes(F f) {
  return [f](const std::string& param) -> std::string { return f(param); };
}

template <typename F>
js_func_t ignores_param(F f) {
  return [f](const std::string&) -> std::string { return f(); };
}

template <typename F>
js_func_t replies_empty(F f) {
  return [f](const std::string& param) -> std::string {
    f(param);
    return {};
  };
}

}  // namespace

std::vector<command_entry_t> command_table(const command_deps_t& deps) {
  base_api_t* api = deps.api;
  // Binds a facade member only when the facade is there.
  const auto with_api = [api](auto make) -> js_func_t { return api ? make(*api) : js_func_t(); };
  const js_func_t later;  // the owning component is not built yet
  const auto from_streaming = [&deps](const char* name) -> js_func_t {
    const auto it = deps.streaming.find(name);
    return it == deps.streaming.end() ? js_func_t() : it->second;
  };
  const auto from_shell = [&deps](const char* name) -> js_func_t {
    const auto it = deps.shell.find(name);
    return it == deps.shell.end() ? js_func_t() : it->second;
  };

  // Entry lines are written by the dispatcher (pop_wnd at info,
  // is_process_exist in its own format, every other command at debug).
  return {
      {"pop_wnd", from_shell("pop_wnd")},                // window manager
      {"close_pop_wnd", from_shell("close_pop_wnd")},          // window manager
      {"show_pop_wnd", from_shell("show_pop_wnd")},           // window manager
      {"hide_pop_wnd", from_shell("hide_pop_wnd")},           // window manager
      {"show_minsized", from_shell("show_minsized")},          // window manager
      {"show_maxsized", from_shell("show_maxsized")},          // window manager
      {"show_restore", from_shell("show_restore")},           // window manager
      {"drag_wnd", from_shell("drag_wnd")},               // window manager
      {"to_browser", from_shell("to_browser")},             // messages between pages
      {"open_default_browser", with_api([](base_api_t& a) { return passes([&a](const std::string& p) { return a.open_default_browser(p); }); })},
      {"run_process", with_api([](base_api_t& a) { return passes([&a](const std::string& p) { return a.run_process(p); }); })},
      {"run_game", with_api([](base_api_t& a) { return passes([&a](const std::string& p) { return a.run_game(p); }); })},
      {"create_desk_shortcut", with_api([](base_api_t& a) { return passes([&a](const std::string& p) { return a.create_desk_shortcut(p); }); })},
      {"download_file", with_api([](base_api_t& a) { return passes([&a](const std::string& p) { return a.download_file(p); }); })},
      {"create_desk_image", with_api([](base_api_t& a) { return passes([&a](const std::string& p) { return a.create_desk_image(p); }); })},
      {"query_process", with_api([](base_api_t& a) { return ignores_param([&a] { return a.query_process(); }); })},
      {"query_system_info", with_api([](base_api_t& a) { return ignores_param([&a] { return a.query_system_info(); }); })},
      {"query_jf_netbar_info", with_api([](base_api_t& a) { return ignores_param([&a] { return a.query_jf_netbar_info(); }); })},
      {"query_ygx_netbar_info", with_api([](base_api_t& a) { return ignores_param([&a] { return a.query_ygx_netbar_info(); }); })},
      {"query_index_url", with_api([](base_api_t& a) { return ignores_param([&a] { return a.query_index_url(); }); })},
      {"query_netbar_info", with_api([](base_api_t& a) { return ignores_param([&a] { return a.query_netbar_info(); }); })},
      {"kill_progress", with_api([](base_api_t& a) { return passes([&a](const std::string& p) { return a.kill_progress(p); }); })},
      {"app_path", with_api([](base_api_t& a) { return ignores_param([&a] { return a.app_path(); }); })},
      {"query_computer_info", with_api([](base_api_t& a) { return ignores_param([&a] { return a.query_computer_info(); }); })},
      {"read_cache_data",
       with_api([](base_api_t& a) { return passes([&a](const std::string& p) { return a.read_cache_data(p); }); })},
      {"write_cache_data",
       with_api([](base_api_t& a) { return replies_empty([&a](const std::string& p) { a.write_cache_data(p); }); })},
      {"clear_cache_data",
       with_api([](base_api_t& a) { return replies_empty([&a](const std::string& p) { a.clear_cache_data(p); }); })},
      {"lock_screen", from_shell("lock_screen")},    // screen lock
      {"unlock_screen", from_shell("unlock_screen")},  // screen lock
      {"pc_shutdown",
       with_api([](base_api_t& a) { return replies_empty([&a](const std::string&) { a.pc_shutdown(); }); })},
      {"pc_reboot", with_api([](base_api_t& a) { return replies_empty([&a](const std::string&) { a.pc_reboot(); }); })},
      {"query_hwinfo", with_api([](base_api_t& a) { return ignores_param([&a] { return a.query_hwinfo(); }); })},
      {"is_process_exist", with_api([](base_api_t& a) { return passes([&a](const std::string& p) { return a.is_process_exist(p); }); })},
      {"is_file_exist",
       with_api([](base_api_t& a) { return passes([&a](const std::string& p) { return a.is_file_exist(p); }); })},
      {"query_hero_location", with_api([](base_api_t& a) { return ignores_param([&a] { return a.query_hero_location(); }); })},
      {"write_to_local",
       with_api([](base_api_t& a) { return passes([&a](const std::string& p) { return a.write_to_local(p); }); })},
      {"read_from_local",
       with_api([](base_api_t& a) { return ignores_param([&a] { return a.read_from_local(); }); })},
      {"write_file",
       with_api([](base_api_t& a) { return passes([&a](const std::string& p) { return a.write_file(p); }); })},
      {"read_file",
       with_api([](base_api_t& a) { return passes([&a](const std::string& p) { return a.read_file(p); }); })},
      {"remove_file",
       with_api([](base_api_t& a) { return passes([&a](const std::string& p) { return a.remove_file(p); }); })},
      {"query_process_params", with_api([](base_api_t& a) { return passes([&a](const std::string& p) { return a.query_process_params(p); }); })},
      {"ping",
       with_api([](base_api_t& a) { return passes([&a](const std::string& p) { return a.ping("ping", p); }); })},
      {"s_ping",
       with_api([](base_api_t& a) { return passes([&a](const std::string& p) { return a.ping("s_ping", p); }); })},
      {"read_ini",
       with_api([](base_api_t& a) { return passes([&a](const std::string& p) { return a.read_ini(p); }); })},
      {"write_ini",
       with_api([](base_api_t& a) { return passes([&a](const std::string& p) { return a.write_ini(p); }); })},
      {"vantor_window", from_shell("vantor_window")},             // window manager
      {"vantor_delay", from_streaming("vantor_delay")},              // streaming client; parameter ignored
      {"vantor_reset_conn", from_streaming("vantor_reset_conn")},         // streaming client; parameter ignored
      {"vantor_cfg_video", from_streaming("vantor_cfg_video")},          // streaming client
      {"get_sys_resolution_ratio", with_api([](base_api_t& a) { return ignores_param([&a] { return a.get_sys_resolution_ratio(); }); })},
      {"write_log",
       with_api([](base_api_t& a) { return passes([&a](const std::string& p) { return a.write_log(p); }); })},
      {"vantor_connect_status", from_streaming("vantor_connect_status")},  // streaming client; parameter ignored; same as vantor_nooptime
      {"vantor_nooptime", from_streaming("vantor_nooptime")},        // streaming client; parameter ignored; same as vantor_connect_status
      {"cmd_opt", from_streaming("cmd_opt")},                // streaming client
  };
}

std::vector<std::string> register_commands(cef::func_map_t& funcs, const command_deps_t& deps) {
  std::vector<std::string> added;
  for (auto& entry : command_table(deps)) {
    if (!entry.func) continue;
    funcs.add_func(entry.name, std::move(entry.func));
    added.push_back(entry.name);
  }
  return added;
}

}  // namespace morvel
