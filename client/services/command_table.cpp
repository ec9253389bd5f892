#include "client/services/command_table.h"

#include <type_traits>

#include "client/services/base_api.h"

namespace morvel {

namespace {

using cef::js_func_t;

// Rows bound to the facade's members, in three shapes: most pass the
// parameter on and return the member's reply; some take no parameter; some
// always answer "". Without a facade the command is left out.
class facade_rows_t {
 public:
  explicit facade_rows_t(base_api_t* api) : api_(api) {}

  template <typename M>
  js_func_t passes(M member) const {
    if (!api_) return {};
    return [api = api_, member](const std::string& param) -> std::string { return (api->*member)(param); };
  }

  template <typename M>
  js_func_t ignores_param(M member) const {
    if (!api_) return {};
    return [api = api_, member](const std::string&) -> std::string { return (api->*member)(); };
  }

  template <typename M>
  js_func_t replies_empty(M member) const {
    if (!api_) return {};
    return [api = api_, member](const std::string& param) -> std::string {
      if constexpr (std::is_invocable_v<M, base_api_t*, const std::string&>) {
        (api->*member)(param);
      } else {
        (api->*member)();
      }
      return {};
    };
  }

  // ping and s_ping share one member that is told which of them was called.
  js_func_t ping(const char* command) const {
    if (!api_) return {};
    return [api = api_, command = std::string(command)](const std::string& param) { return api->ping(command, param); };
  }

 private:
  base_api_t* api_;
};

}  // namespace

std::vector<command_entry_t> command_table(const command_deps_t& deps) {
  const facade_rows_t api(deps.api);
  const auto streaming = [&deps](const char* name) -> js_func_t {
    const auto it = deps.streaming.find(name);
    return it == deps.streaming.end() ? js_func_t() : it->second;
  };
  const auto shell = [&deps](const char* name) -> js_func_t {
    const auto it = deps.shell.find(name);
    return it == deps.shell.end() ? js_func_t() : it->second;
  };
  using a = base_api_t;
  // Answers from memory or a small file of the installation; may run on the main loop.
  constexpr auto at_once = cef::call_kind_t::answers_at_once;

  // Entry lines are written by the dispatcher (pop_wnd at info,
  // is_process_exist in its own format, every other command at debug).
  return {
      {"pop_wnd", shell("pop_wnd")},              // window manager
      {"close_pop_wnd", shell("close_pop_wnd")},  // window manager
      {"show_pop_wnd", shell("show_pop_wnd")},    // window manager
      {"hide_pop_wnd", shell("hide_pop_wnd")},    // window manager
      {"show_minsized", shell("show_minsized")},  // window manager
      {"show_maxsized", shell("show_maxsized")},  // window manager
      {"show_restore", shell("show_restore")},    // window manager
      {"drag_wnd", shell("drag_wnd")},            // window manager
      {"to_browser", shell("to_browser")},        // messages between pages
      {"open_default_browser", api.passes(&a::open_default_browser)},
      {"run_process", api.passes(&a::run_process)},
      {"run_game", api.passes(&a::run_game)},
      {"create_desk_shortcut", api.passes(&a::create_desk_shortcut)},
      {"download_file", api.passes(&a::download_file)},
      {"create_desk_image", api.passes(&a::create_desk_image)},
      {"query_process", api.ignores_param(&a::query_process)},
      {"query_system_info", api.ignores_param(&a::query_system_info)},
      {"query_jf_netbar_info", api.ignores_param(&a::query_jf_netbar_info)},
      {"query_ygx_netbar_info", api.ignores_param(&a::query_ygx_netbar_info)},
      {"query_index_url", api.ignores_param(&a::query_index_url)},
      {"query_netbar_info", api.ignores_param(&a::query_netbar_info)},
      {"kill_progress", api.passes(&a::kill_progress)},  // spelled as the service's pages call it
      {"app_path", api.ignores_param(&a::app_path), at_once},
      {"query_computer_info", api.ignores_param(&a::query_computer_info)},
      {"read_cache_data", api.passes(&a::read_cache_data), at_once},
      {"write_cache_data", api.replies_empty(&a::write_cache_data)},
      {"clear_cache_data", api.replies_empty(&a::clear_cache_data)},
      {"lock_screen", shell("lock_screen")},      // screen lock
      {"unlock_screen", shell("unlock_screen")},  // screen lock
      {"pc_shutdown", api.replies_empty(&a::pc_shutdown)},
      {"pc_reboot", api.replies_empty(&a::pc_reboot)},
      {"query_hwinfo", api.ignores_param(&a::query_hwinfo)},
      {"is_process_exist", api.passes(&a::is_process_exist)},
      {"is_file_exist", api.passes(&a::is_file_exist)},
      {"query_hero_location", api.ignores_param(&a::query_hero_location)},
      {"write_to_local", api.passes(&a::write_to_local)},
      {"read_from_local", api.ignores_param(&a::read_from_local)},
      {"write_file", api.passes(&a::write_file)},
      {"read_file", api.passes(&a::read_file), at_once},
      {"remove_file", api.passes(&a::remove_file)},
      {"query_process_params", api.passes(&a::query_process_params)},
      {"ping", api.ping("ping"), at_once},
      {"s_ping", api.ping("s_ping"), at_once},
      {"read_ini", api.passes(&a::read_ini), at_once},
      {"write_ini", api.passes(&a::write_ini)},
      {"vantor_window", shell("vantor_window")},                  // window manager
      {"vantor_delay", streaming("vantor_delay"), at_once},       // streaming client; parameter ignored
      {"vantor_reset_conn", streaming("vantor_reset_conn")},      // streaming client; parameter ignored
      {"vantor_cfg_video", streaming("vantor_cfg_video")},        // streaming client
      {"get_sys_resolution_ratio", api.ignores_param(&a::get_sys_resolution_ratio)},
      {"write_log", api.passes(&a::write_log)},
      // streaming client; parameter ignored; vantor_connect_status and vantor_nooptime answer the same
      {"vantor_connect_status", streaming("vantor_connect_status"), at_once},
      {"vantor_nooptime", streaming("vantor_nooptime"), at_once},
      {"cmd_opt", streaming("cmd_opt")},  // streaming client
  };
}

std::vector<std::string> register_commands(cef::func_map_t& funcs, const command_deps_t& deps) {
  std::vector<std::string> added;
  for (auto& entry : command_table(deps)) {
    if (!entry.func) continue;
    funcs.add_func(entry.name, std::move(entry.func), entry.kind);
    added.push_back(entry.name);
  }
  return added;
}

}  // namespace morvel
