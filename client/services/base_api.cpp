/*
 * Implements the page-command facade: one impl object owns all of its shared state and the
 * services the commands reach, and base_api_t forwards to it. The constructor builds impl and then
 * starts the daily web log. init loads the stored key/value data and starts watching the streaming
 * client's traffic. Storage and ini commands parse their JSON parameter, act on impl and answer
 * with reply(code, msg, data) text. Probes are queued on the ping lane and push their result
 * later. Lane tasks run between start_lanes and stop_lanes, and the destructor stops the lanes
 * before impl is freed.
 */
#include "client/services/base_api.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iterator>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "client/services/desktop_service.h"
#include "client/services/local_data_file.h"
#include "client/services/process_service.h"
#include "client/services/system_info.h"
#include "common/config/program_names.h"
#include "client/services/locked_map.h"
#include "client/services/ping_command.h"
#include "client/services/reply.h"
#include "common/config/atomic_file.h"
#include "common/config/ini.h"
#include "common/config/paths.h"
#include "common/log/per_day_file.h"
#include "common/sys/system.h"
#include "common/sys/text.h"
#include "common/config/whole_file.h"

namespace morvel {

namespace {

// In the data folder: config/ of a portable folder, the user's own otherwise.
constexpr const char* local_text_name = "local.data";
// local.data holds the single text of write_to_local and read_from_local; local_data.dat holds the
// key/value entries of write_file, read_file and remove_file.
constexpr const char* local_data_name = "local_data.dat";

// Adds a trailing '/' so file names can be appended by plain concatenation: "/opt/app" becomes
// "/opt/app/". With no folder given, the module's folder is used, and an empty result stays empty.
std::string resolve_base_dir(std::string base_dir) {
  if (base_dir.empty()) base_dir = module_dir();
  if (!base_dir.empty() && base_dir.back() != '/') base_dir.push_back('/');
  return base_dir;
}

// hardware_concurrency may answer 0 when it cannot tell, so the pool always gets at least one
// worker.
unsigned pool_size() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

// The settings of a portable folder at base_dir, when the caller hands none.
std::unique_ptr<settings_t> own_settings(const base_api_t::options_t& options, const std::string& base_dir) {
  // Settings supplied by the caller are used as they are, so nothing is owned here and the impl
  // refers to the caller's object.
  if (options.settings) return nullptr;
  const std::string ini = base_dir + client_config_ini;
  return std::make_unique<settings_t>(settings_t::files_t{ini, "", ini});
}

// The shared failure reply of read_ini, write_ini and is_file_exist, used both for text that does
// not parse and for JSON of the wrong shape.
std::string parse_fail_reply() { return reply(-1, "parse json fail", "parse json exception"); }

}  // namespace

struct base_api_t::impl {
  // Members are built in declaration order, and later ones rely on earlier ones. owned_settings
  // needs base_dir, settings needs owned_settings, and web_logger reads its level from settings.
  // processes and system take process_params, family_ver and current(). Reordering the fields
  // would hand them objects that are not yet built.
  impl(logger::log_func_t log, task::timing_task_t& timing, options_t options)
      : base_dir(resolve_base_dir(std::move(options.base_dir))),
        owned_settings(own_settings(options, base_dir)),
        settings(options.settings ? *options.settings : *owned_settings),
        state_dir(options.settings ? options.state_dir : base_dir),
        data_dir(options.settings ? options.data_dir : base_dir + "config/"),
        exit_windows(options.exit_windows ? std::move(options.exit_windows)
                                          : std::function<bool(std::uint32_t)>(morvel::exit_windows)),
        push_to_browser(std::move(options.push_to_browser)),
        app_log(std::move(log)),
        web_logger(text_to_flag(settings.value("log", "level", "0"))),
        web_file(web_logger, timing, state_dir),
        ping_lane(app_log),
        video_lane(app_log),
        page_lane(app_log),
        pool(pool_size()),
        processes(app_log, process_params, [this] { return current(); },
                  process_options(std::move(options.vantor), std::move(options.game_menu_program), base_dir)),
        // The page server serves the executable's folder, the facade's files live in base_dir.
        desktop({executable_path(), wallpaper_schema, {base_dir, module_dir()}}),
        system({base_dir, [this] { return current(); }, family_ver, std::move(options.work_area_size),
                std::move(options.index_url_text)}),
        traffic(app_log, timing, traffic_options()) {}

  // The streaming client is looked for when something tells it may have
  // started (look_now), and otherwise only now and then.
  static netdiag::net_flow_t::options_t traffic_options() {
    // absent_interval sets how often the streaming client is looked for while it is not running;
    // here that is every 30 seconds.
    netdiag::net_flow_t::options_t o;
    o.process = program_names::vantor;
    // The capture program is looked for beside the module, not in base_dir.
    o.capture_program = join_path(module_dir(), netdiag::capture_program_name);
    o.absent_interval = std::chrono::seconds(30);
    return o;
  }

  static process_service_t::options_t process_options(vantor_hooks_t vantor, std::string menu,
                                                      const std::string& base_dir) {
    process_service_t::options_t o;
    o.vantor = std::move(vantor);
    o.base_dir = base_dir;
    // An empty name keeps the menu program that process_service_t::options_t starts with.
    if (!menu.empty()) o.menu_program = std::move(menu);
    return o;
  }

  // set_current_process writes the name while processes and system read it through the lambdas
  // handed to them, so both sides take current_process_mutex.
  std::string current() const {
    std::lock_guard lock(current_process_mutex);
    return current_process;
  }

  // A file of the stored data; empty (nothing read or written) without a folder.
  std::filesystem::path data_path(const char* name) const {
    // data_dir ends in '/', so concatenation gives base_dir + "config/local_data.dat" in the
    // portable case.
    return data_dir.empty() ? std::filesystem::path() : std::filesystem::path(data_dir + name);
  }

  void save_local_data() {
    // Changes come only from the command thread, so the copy is current.
    if (!morvel::save_local_data(data_path(local_data_name), local_data.snapshot())) {
      web_logger.write(logger::level_t::error, "save local_data.dat error");
    }
  }

  const std::string base_dir;
  // Null when the caller supplied settings; otherwise it owns the object that settings refers to.
  const std::unique_ptr<settings_t> owned_settings;
  settings_t& settings;
  const std::string state_dir;
  // Empty when the caller gave settings but no data folder; then the key/value and text stores are
  // neither read nor written.
  const std::string data_dir;
  const std::function<bool(std::uint32_t)> exit_windows;
  const std::function<void(const std::string&)> push_to_browser;

  mutable std::mutex current_process_mutex;
  // Holds the client's own name until set_current_process changes it.
  std::string current_process = program_names::client;
  // The pages' cache, a list of JSON values per key. It is kept only in memory and lost when the
  // process ends.
  cache_map_t cache_data;
  // The key/value store: init fills it, and it is written to local_data.dat after each change.
  locked_map_t<std::string, std::string> local_data;
  // Launch parameters by process name; processes is built with this map.
  locked_map_t<std::string, std::string> process_params;

  logger::log_func_t app_log;
  logger::logger_t web_logger;
  logger::sink::per_day_file_t web_file;

  // Declared after everything their tasks may touch, so they stop first.
  task_lane_t ping_lane;
  task_lane_t video_lane;
  task_lane_t page_lane;
  task::ThreadPool pool;
  // Set when the lanes stop: probing still under way gives up.
  std::atomic<bool> stopping{false};

  // Fixed: query_system_info reports it and the service's pages expect this value.
  const std::string family_ver = "8.8.8.8";

  process_service_t processes;
  desktop_service_t desktop;
  system_info_t system;
  netdiag::net_flow_t traffic;
};

base_api_t::base_api_t(logger::log_func_t app_log, task::timing_task_t& timing, options_t options)
    : impl_(std::make_unique<impl>(std::move(app_log), timing, std::move(options))) {
  // start may throw when the log folder cannot be made. The catch keeps the facade usable and
  // reports the problem to the application log instead.
  try {
    impl_->web_file.start("web");
  } catch (const std::exception& e) {
    // Without its folder the facade still works; only its file log is lost.
    impl_->app_log(logger::level_t::error, logger::format("web log not started: %s", e.what()));
  }
}

base_api_t::base_api_t(logger::log_func_t app_log, task::timing_task_t& timing)
    : base_api_t(std::move(app_log), timing, options_t()) {}

// Stops the lanes while impl is still whole, because queued ping tasks hold a raw pointer to it.
base_api_t::~base_api_t() { stop_lanes(); }

bool base_api_t::init() {
  // The load starts from the current entries and adds what it reads. For a cut file, the entries
  // before the cut are kept and start-up goes on.
  local_data_map_t loaded = impl_->local_data.snapshot();
  const bool ok = load_local_data(impl_->data_path(local_data_name), loaded);
  impl_->local_data.assign(std::move(loaded));
  if (!ok) impl_->app_log(logger::level_t::error, "load local_data_dat.dat error");
  // The streaming-client link belongs to the client shell, which starts it
  // after this.
  impl_->traffic.watch(program_names::vantor);
  // Watching starts only after the watched name has been set on the line above.
  impl_->traffic.start();
  return true;
}

void base_api_t::set_current_process(const std::string& name, const std::string& params) {
  impl_->app_log(logger::level_t::debug, logger::format("[%s](%s)", name, params));
  {
    std::lock_guard lock(impl_->current_process_mutex);
    impl_->current_process = name;
  }
  // Empty params leave any earlier stored parameters for the name in place instead of clearing
  // them.
  if (!params.empty()) impl_->process_params.set(name, params);
}

std::string base_api_t::current_process() const { return impl_->current(); }

bool base_api_t::process_params(const std::string& name, std::string& out) const {
  return impl_->process_params.get(name, out);
}

void base_api_t::set_process_params(const std::string& name, const std::string& params) {
  impl_->process_params.set(name, params);
}

task_lane_t& base_api_t::ping_lane() { return impl_->ping_lane; }
task_lane_t& base_api_t::video_lane() { return impl_->video_lane; }
task_lane_t& base_api_t::page_lane() { return impl_->page_lane; }

void base_api_t::start_lanes() {
  // Cleared first, so probes queued after the lanes restart are not cancelled at once.
  impl_->stopping = false;
  impl_->ping_lane.start();
  impl_->video_lane.start();
  impl_->page_lane.start();
}

void base_api_t::stop_lanes() {
  // Set before the lanes stop, so a probe that is already running sees the cancel flag and gives
  // up.
  impl_->stopping = true;
  impl_->ping_lane.stop();
  impl_->video_lane.stop();
  impl_->page_lane.stop();
}

task::ThreadPool& base_api_t::pool() { return impl_->pool; }
netdiag::net_flow_t& base_api_t::traffic_monitor() { return impl_->traffic; }
const std::string& base_api_t::family_ver() const { return impl_->family_ver; }
const std::string& base_api_t::base_dir() const { return impl_->base_dir; }

logger::log_func_t base_api_t::web_log() const { return impl_->web_logger.log_func(); }

// ---- local storage, files and ini access ----

std::string base_api_t::write_to_local(const std::string& param) {
  // Replaces local.data as a whole with the parameter text, readable by its owner only. The page
  // always gets an empty answer, and a failure shows only in the web log.
  if (!write_file_atomic(impl_->data_path(local_text_name), param, file_access_t::owner_only)) {
    impl_->web_logger.write(logger::level_t::error, "write local.data error");
  }
  return {};
}

void base_api_t::flush_logs() { impl_->web_file.flush(); }

std::string base_api_t::read_from_local() {
  std::string text;
  // Only a regular file: what stands there is read on the command thread.
  read_regular_file(impl_->data_path(local_text_name), text, std::numeric_limits<std::size_t>::max());
  return text;
}

std::string base_api_t::write_file(const std::string& param) {
  Json::Value root;
  // Text that does not parse gets empty data. A field of the wrong type, or a parameter that is
  // not an object, makes field_text throw, and its message becomes the data, such as "parameter is
  // not a JSON object" for an array.
  if (!parse_json(param, root)) return reply(-1, "write file fail", "");
  try {
    const std::string key = field_text(root, "key");
    const std::string val = field_text(root, "val");
    impl_->local_data.set(key, val);
  } catch (const std::exception& e) {
    return reply(-1, "write file fail", e.what());
  }
  // Runs only after a successful set; a failed save is logged inside and does not change the
  // success reply.
  impl_->save_local_data();
  return reply(0, "", "");
}

std::string base_api_t::read_file(const std::string& param) {
  Json::Value root;
  if (!parse_json(param, root)) return reply(-1, "read file fail", "");
  try {
    const std::string key = field_text(root, "key");
    std::string val;
    // A missing key leaves val empty, so an unknown key answers success with val "".
    impl_->local_data.get(key, val);
    Json::Value data(Json::objectValue);
    data["key"] = key;
    data["val"] = val;
    return reply(0, "", data);
  } catch (const std::exception& e) {
    return reply(-1, "read file fail", e.what());
  }
}

std::string base_api_t::remove_file(const std::string& param) {
  Json::Value root;
  if (!parse_json(param, root)) return reply(-1, "remove file fail", "");
  try {
    // Erasing a key that is not there is not an error, and the file is rewritten either way.
    impl_->local_data.erase(field_text(root, "key"));
  } catch (const std::exception& e) {
    return reply(-1, "remove file fail", e.what());
  }
  impl_->save_local_data();
  return reply(0, "", "");
}

std::string base_api_t::read_ini(const std::string& param) {
  Json::Value root;
  std::string section;
  std::string key;
  try {
    // Parsing sits inside the try as well, so bad text and a wrong shape give the same reply.
    if (!parse_json(param, root)) return parse_fail_reply();
    section = field_text(root, "section");
    key = field_text(root, "key");
  } catch (const std::exception&) {
    return parse_fail_reply();
  }
  Json::Value data(Json::objectValue);
  // The key is echoed as the page sent it, even when the settings match it regardless of case.
  data["key"] = key;
  // What the client uses, from memory: this command answers on the main loop.
  data["val"] = impl_->settings.value(section, key, "");
  return reply(0, "", data);
}

std::string base_api_t::write_ini(const std::string& param) {
  Json::Value root;
  std::string section;
  std::string key;
  std::string value;
  try {
    if (!parse_json(param, root)) return parse_fail_reply();
    section = field_text(root, "section");
    key = field_text(root, "key");
    value = field_text(root, "v");
  } catch (const std::exception&) {
    return parse_fail_reply();
  }
  // Settings that grant trust, choose the update channel or bound the logs'
  // retention are the operator's: a script injected into a trusted page must
  // not make itself permanent, pick another manifest or erase the logs
  // (settings_t refuses them).
  if (!impl_->settings.write(section, key, value)) {
    // A refused key and a failed write give the same reply.
    return reply(-1, "write ini fail", "write ini fail");
  }
  return reply(0, "", "");
}

std::string base_api_t::is_file_exist(const std::string& param) {
  Json::Value root;
  std::string file_path;
  try {
    if (!parse_json(param, root)) return parse_fail_reply();
    file_path = field_text(root, "file_path");
  } catch (const std::exception&) {
    return parse_fail_reply();
  }
  // A relative path is taken from the working directory, as pages expect.
  // A NUL inside would silently shorten the path the system sees.
  bool exists = false;
  if (!file_path.empty() && file_path.find('\0') == std::string::npos) {
    std::error_code error;
    // The error_code overload does not throw. On error the type comes back as none or not_found,
    // and both count as absent; folders and other kinds of file count as present.
    const auto type = std::filesystem::status(file_path, error).type();
    exists = type != std::filesystem::file_type::none && type != std::filesystem::file_type::not_found;
  }
  return exists ? reply(0, "", "") : reply(-1, "", "not exist");
}

std::string base_api_t::write_log(const std::string& param) {
  // The page's text is logged as it is, at info level, which the web log keeps whatever its level
  // setting.
  impl_->web_logger.write(logger::level_t::info, param);
  return reply(0, "", "");
}

// ---- power and the pages' cache ----

void base_api_t::pc_shutdown() { impl_->exit_windows(ewx_shutdown); }

// Neither power command looks at the result of exit_windows, and the page gets no answer text.
void base_api_t::pc_reboot() { impl_->exit_windows(ewx_reboot); }

void base_api_t::write_cache_data(const std::string& param) {
  Json::Value root;
  // Bad input is dropped silently, since this command has no reply text that could carry an error.
  if (!parse_json(param, root)) return;
  std::string key;
  try {
    key = field_text(root, "type");
  } catch (const std::exception&) {
    return;
  }
  // operator[] on a missing "value" gives null, so a write without one stores null.
  Json::Value value = root["value"];
  // append_value fails for a key not yet present, and set_list then starts its list. Writing 1 and
  // then {"x":2} under "a" leaves [1,{"x":2}].
  if (!impl_->cache_data.append_value(key, value)) impl_->cache_data.set_list(key, {std::move(value)});
}

std::string base_api_t::read_cache_data(const std::string& key) {
  Json::Value values;  // stays null for a key never written
  impl_->cache_data.collect(key, values);
  return reply(0, "", values);
}

void base_api_t::clear_cache_data(const std::string& key) { impl_->cache_data.erase(key); }

// ---- probes ----

std::string base_api_t::ping(const std::string& command, const std::string& param) {
  // The task keeps a raw impl pointer. It stays valid because the destructor stops the lanes
  // before impl is freed.
  impl* d = impl_.get();
  d->ping_lane.push([d, command, param] {
    netdiag::probe_options_t options;
    // The shared stopping flag lets stop_lanes cut a running probe short.
    options.cancel = &d->stopping;
    const std::string result = run_ping(command, param, d->pool, d->web_logger.log_func(), options);
    // Without a push callback, the probe's result is dropped.
    if (d->push_to_browser) d->push_to_browser(ping_push(result));
  });
  // The page is answered at once with an empty text; the result arrives later as the push.
  return {};
}

// ---- processes and games ----

std::string base_api_t::run_process(const std::string& param) { return impl_->processes.run_process(param); }
// These forward to the service that owns the command and return its reply text unchanged.
std::string base_api_t::run_game(const std::string& param) { return impl_->processes.run_game(param); }
std::string base_api_t::query_process() { return impl_->processes.query_process(); }
std::string base_api_t::kill_progress(const std::string& name) { return impl_->processes.kill_progress(name); }
std::string base_api_t::is_process_exist(const std::string& name) { return impl_->processes.is_process_exist(name); }
std::string base_api_t::query_process_params(const std::string& name) {
  return impl_->processes.query_process_params(name);
}

// ---- desktop integration ----

std::string base_api_t::open_default_browser(const std::string& param) {
  return impl_->desktop.open_default_browser(param);
}
std::string base_api_t::create_desk_shortcut(const std::string& param) {
  return impl_->desktop.create_desk_shortcut(param);
}
std::string base_api_t::create_desk_image(const std::string& param) { return impl_->desktop.create_desk_image(param); }
std::string base_api_t::download_file(const std::string& param) { return impl_->desktop.download_file(param); }

// ---- system and cafe facts ----

std::string base_api_t::query_system_info() { return impl_->system.query_system_info(); }
std::string base_api_t::query_computer_info() { return impl_->system.query_computer_info(); }
std::string base_api_t::query_hwinfo() { return impl_->system.query_hwinfo(); }
std::string base_api_t::query_hero_location() { return impl_->system.query_hero_location(); }
std::string base_api_t::query_netbar_info() { return impl_->system.query_netbar_info(); }
std::string base_api_t::query_jf_netbar_info() { return impl_->system.query_jf_netbar_info(); }
std::string base_api_t::query_ygx_netbar_info() { return impl_->system.query_ygx_netbar_info(); }
std::string base_api_t::query_index_url() { return impl_->system.query_index_url(); }
std::string base_api_t::app_path() { return impl_->system.app_path(); }
std::string base_api_t::get_sys_resolution_ratio() { return impl_->system.get_sys_resolution_ratio(); }

}  // namespace morvel
