#include "client/services/process_service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "client/services/netbar_info.h"
#include "client/services/reply.h"
#include "common/config/paths.h"
#include "common/sys/process.h"
#include "common/sys/text.h"

namespace morvel {

namespace {

// Pages name paths with either separator, as on the café's other workstations.
std::string file_name_of(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_program(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A flag member: booleans as they are, numbers non-zero, texts by the flag rule.
bool field_flag(const Json::Value& param, const char* name) {
  const Json::Value& v = param[name];
  if (v.isBool()) return v.asBool();
  if (v.isIntegral()) return v.asLargestInt() != 0;
  if (v.isDouble()) return v.asDouble() != 0;
  if (v.isString()) return text_to_flag(v.asString());
  return false;
}

// Page text headed for the system: valid UTF-8 without NUL (which would cut the
// text short unseen), else nothing.
std::string system_text(const std::string& text) {
  if (text.find('\0') != std::string::npos) return {};
  return to_utf8(text);
}

// Names sorted by UTF-16 code units, as the listing is ordered on every platform.
std::u16string utf16_key(const std::string& utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    char32_t cp = c;
    std::size_t n = 1;
    if (c >= 0xF0) {
      cp = c & 0x07;
      n = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F;
      n = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      n = 2;
    }
    for (std::size_t k = 1; k < n && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

process_service_t::process_service_t(logger::log_func_t app_log, locked_map_t<std::string, std::string>& params,
                                     std::function<std::string()> current_process, options_t options)
    : app_log_(std::move(app_log)),
      params_(params),
      current_process_(std::move(current_process)),
      options_(std::move(options)) {}

std::string process_service_t::program_path(const std::string& path) const {
  std::string unified = path;
  std::replace(unified.begin(), unified.end(), '\\', '/');
  if (unified.empty() || unified.front() == '/') return unified;
  const std::string installed = join_path(options_.base_dir, unified);
  if (unified.find('/') != std::string::npos || is_program(installed)) return installed;
  // A bare name not installed here is looked up through PATH, and runs in
  // its own folder as every program does.
  const std::string found = find_program_in_path(unified);
  return found.empty() ? unified : found;
}

std::string process_service_t::run_process(const std::string& param) {
  Json::Value root;
  std::string path_in;
  std::string params_in;
  bool is_restart = false;
  try {
    if (!parse_json(param, root)) throw std::runtime_error("not JSON");
    path_in = field_text(root, "path");
    params_in = field_text(root, "params");
    is_restart = field_flag(root, "is_restart");
  } catch (const std::exception&) {
    return reply(-1, "morvel::base_api_t::run_process" + param, "");
  }

  const std::string path = system_text(path_in);
  std::string args = system_text(params_in);
  app_log_(logger::level_t::debug, logger::format("before transfer:%s", params_in));
  app_log_(logger::level_t::debug, logger::format("after transfer:%s", args));

  const std::string name = file_name_of(path);
  if (!path.empty() && name == options_.vantor_name && options_.vantor.launch_vantor) {
    return options_.vantor.launch_vantor(root);
  }

  // Arguments that could not be read start (and stop) nothing rather than
  // running the program without them.
  if (!params_in.empty() && args.empty()) return reply(-1, "morvel::base_api_t::impl::run_process", "fail");

  if (!name.empty() && process_exists(name)) {
    if (!is_restart) return reply(0, "", "");
    kill_process_by_name(name);
    // Café programs and games refuse a second copy while the ended one still closes.
    sleep_ms(1000);
  }

  // The text travels as an argument text, where its quotes must stay escaped.
  if (args.find("ver") != std::string::npos) {
    std::string escaped;
    for (char c : args) {
      if (c == '\n') continue;
      if (c == '"') escaped.push_back('\\');
      escaped.push_back(c);
    }
    args = std::move(escaped);
  }

  if (!path.empty() && run_in_default_desktop(program_path(path), args, true)) {
    if (!params_in.empty()) params_.set(name, params_in);
    return reply(0, "", "");
  }
  return reply(-1, "morvel::base_api_t::impl::run_process" + args, "fail");
}

std::string process_service_t::run_game(const std::string& param) {
  Json::Value root;
  std::string gid;
  std::string xygt;
  try {
    if (!parse_json(param, root)) throw std::runtime_error("not JSON");
    gid = field_text(root, "gid");
    xygt = field_text(root, "xygt");
    // path, params and desc are part of the call but not used.
    field_text(root, "path");
    field_text(root, "params");
    field_text(root, "desc");
  } catch (const std::exception&) {
    return make_reply(-1, "morvel::base_api_t::run_game" + param, "", true);
  }
  if (!xygt.empty()) return reply(0, "", "");
  // Reply texts run together as the service's pages compare them.
  if (gid.empty()) return make_reply(-1, "morvel::base_api_t::impl::run_gamegid is empty", "fail", true);

  const std::string id = system_text(gid);
  std::string args = "/gid=" + id;
  const std::string inst_dir = system_text(registry_to_utf8(hklm_text(game_client_key, "InstDir")));
  if (!inst_dir.empty()) {
    args = " " + id;
    if (run_in_default_desktop(join_path(inst_dir, "prerun"), args, true)) return reply(0, "suc", "suc");
  }
  if (run_in_default_desktop(options_.menu_program, args, true)) return reply(0, "suc", "suc");
  return reply(-1, "morvel::base_api_t::impl::run_game[pelmormenu64]run fail," + args, "fail");
}

const std::set<std::string>& process_service_t::excluded_names() {
  std::call_once(excluded_once_, [this] {
    excluded_ = {"svchost.exe",   "lsm.exe",          "lsass.exe",
                 "services.exe",  "winlogin.exe",     "wininit.exe",
                 "csrss.exe",     "smss.exe",         "System",
                 "System Idle Process", "sppsvc.exe", "dinotify.exe",
                 "taskhost.exe",  "kmorvelclient.exe", current_process_ ? current_process_() : program_names::client,
                 "brenvik.exe",   "pelmorclient64.exe"};
  });
  return excluded_;
}

std::string process_service_t::query_process() {
  const auto& excluded = excluded_names();
  std::map<std::u16string, std::string> names;
  // Kernel threads are nothing a page could start or stop.
  for (const auto& [pid, name] : list_programs()) {
    // A name that is no valid UTF-8 cannot be shown to a page.
    if (excluded.count(name) || !is_valid_utf8(name)) continue;
    names.emplace(utf16_key(name), name);
  }
  Json::Value list(Json::arrayValue);
  for (const auto& [key, name] : names) {
    Json::Value item(Json::objectValue);
    item["en_name"] = name;
    item["ch_name"] = name;
    list.append(std::move(item));
  }
  Json::Value data(Json::objectValue);
  data["proc_list"] = std::move(list);
  return reply(0, "", data);
}

std::string process_service_t::kill_progress(const std::string& name_in) {
  if (name_in.find("lol_monitor2.exe") != std::string::npos) return {};
  const std::string name = system_text(name_in);
  if (name.empty()) return {};
  const std::string& vantor = options_.vantor_name;
  if (name.find(vantor) != std::string::npos && options_.vantor.close_vantor_link) {
    // Dropping the link asks the streaming client to end by itself; it needs up to
    // 3 s to close its session cleanly before it is killed.
    options_.vantor.close_vantor_link();
    for (int i = 0; i < 30; ++i) {
      if (!process_exists(vantor)) return {};
      sleep_ms(100);
    }
    kill_process_by_name(vantor);
    return {};
  }
  kill_process_by_name(name);
  return {};
}

std::string process_service_t::is_process_exist(const std::string& name_in) {
  const std::string name = system_text(name_in);
  return !name.empty() && process_exists(name) ? "1" : "0";
}

std::string process_service_t::query_process_params(const std::string& name) {
  std::string text;
  Json::Value value;
  if (params_.get(name, text) && !text.empty() && parse_json(text, value)) return reply(0, "", value);
  return reply(-1, "", "");
}

}  // namespace morvel
