/*
 * Text helpers for a launch. The installation's version map and the launch options feed
 * choose_version, which picks a version folder that program_path joins with the path's folder.
 * expand_port_format and cut_at_version shape the command line.
 */
#include "client/vantor/launch_text.h"

#include <json/json.h>

#include <sstream>
#include <vector>

#include "client/bridge/json_text.h"
#include "common/config/ini.h"
#include "common/config/paths.h"

namespace morvel::vantor {

std::map<std::string, std::string> parse_version_map(const std::string& json, const logger::log_func_t& log) {
  std::map<std::string, std::string> map;
  if (json.empty()) return map;
  try {
    Json::Value root;
    if (!parse_json(json, root)) throw std::runtime_error("not a JSON document");
    map["default"] = root["default"].asString();
    // E.g. {"default":"alpha","ver":[{"cli":"beta","ser":"2.1"}]} gives default→alpha and
    // 2.1→beta. A "ser" of "default" would overwrite the default entry.
    for (const auto& v : root["ver"]) map[v["ser"].asString()] = v["cli"].asString();
  } catch (const std::exception& e) {
    log(logger::level_t::error, logger::format("parse ver cfg exception:%s,json=%s", e.what(), json));
    // Any failure, including a type error from asString, discards the entries gathered so far.
    return {};
  }
  return map;
}

std::map<std::string, std::string> read_version_map(const std::string& base_dir, const logger::log_func_t& log) {
  const std::string text = ini_read_file(join_path(base_dir, "config/version.ini"), "config", "version", "");
  return parse_version_map(text, log);
}

std::map<std::string, std::string> parse_launch_options(const std::string& text) {
  std::map<std::string, std::string> options;
  std::size_t start = 0;
  // "<=" also handles the part after the last '-'. With no '-' left, dash becomes size, start
  // becomes size+1 and the loop ends. E.g. "-version 2.1 -port 5" gives parts "", "version 2.1 ",
  // "port 5".
  while (start <= text.size()) {
    std::size_t dash = text.find('-', start);
    if (dash == std::string::npos) dash = text.size();
    const std::string part = text.substr(start, dash - start);
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < part.size()) {
      const std::size_t space = part.find(' ', at);
      const std::size_t end = space == std::string::npos ? part.size() : space;
      // Repeated spaces give no empty words.
      if (end > at) words.push_back(part.substr(at, end - at));
      at = end + 1;
    }
    if (words.size() == 2) options[words[0]] = words[1];
    start = dash + 1;
  }
  return options;
}

std::string choose_version(const std::map<std::string, std::string>& versions, const std::string& params) {
  const auto get = [&](const std::string& key) {
    const auto it = versions.find(key);
    return it == versions.end() ? std::string() : it->second;
  };
  std::string version = get("default");
  const auto options = parse_launch_options(params);
  if (const auto it = options.find("version"); it != options.end()) {
    // E.g. "-version 9.9" with no 9.9 entry gives "" and falls back to default.
    version = get(it->second);
    if (version.empty()) version = get("default");
  }
  return version;
}

std::string expand_port_format(const std::string& text, std::uint16_t port) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A lone '%' at the end is copied as it stands.
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 'd') {
      out += std::to_string(port);
      ++i;
    } else if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') {
      out += '%';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string cut_at_version(const std::string& command_line) {
  const std::size_t at = command_line.find("--version");
  return at == std::string::npos ? command_line : command_line.substr(0, at);
}

std::string file_name_of(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string program_path(const std::string& base_dir, const std::string& path, const std::string& version,
                         const std::string& program_name) {
  std::string full = path;
  // A path not starting with '/' counts as relative, one starting with '\' included.
  if (full.empty() || full.front() != '/') full = join_path(base_dir, full);
  const std::size_t slash = full.find_last_of("/\\");
  // The file name in path is dropped: "Vantor\\x" gives folder "Vantor" below base_dir, and
  // program_name replaces "x".
  const std::string folder = slash == std::string::npos ? std::string() : full.substr(0, slash);
  return join_path(join_path(folder, version), program_name);
}

}  // namespace morvel::vantor
