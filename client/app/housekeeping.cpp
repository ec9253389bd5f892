/*
 * Reads the streaming client's version map from JSON and deletes installed version folders that
 * the map does not name. parse_version_map returns an empty map on any failure, and
 * prune_vantor_folder treats an empty map as no information and deletes nothing.
 */
#include "client/app/housekeeping.h"

#include <json/json.h>

#include <set>
#include <vector>

#include "client/bridge/json_text.h"

namespace fs = std::filesystem;

namespace morvel::app {

std::map<std::string, std::string> parse_version_map(const std::string& json,
                                                     const logger::log_func_t& log) {
  std::map<std::string, std::string> map;
  // Empty text returns an empty map without logging.
  if (json.empty()) return map;
  Json::Value root;
  try {
    // Text after the document has always been ignored here.
    if (!parse_json(json, root, true) || !root.isObject()) {
      log(logger::level_t::error,
          logger::format("parse ver cfg exception:%s,json=%s", "not a JSON object", json));
      return {};
    }
    // The "default" key is set whenever parsing succeeds, even to an empty string.
    map["default"] = root.get("default", "").asString();
    const Json::Value& ver = root["ver"];
    if (ver.isArray()) {
      // A repeated ser value keeps the last cli it was given.
      for (const auto& v : ver) map[v.get("ser", "").asString()] = v.get("cli", "").asString();
    }
  } catch (const std::exception& e) {
    log(logger::level_t::error, logger::format("parse ver cfg exception:%s,json=%s", e.what(), json));
    return {};
  }
  return map;
}

void prune_vantor_folder(const fs::path& vantor_dir, const std::map<std::string, std::string>& versions) {
  // Without a readable map every installed version would look unknown; a
  // missing or damaged version.ini must not wipe them all.
  if (versions.empty()) return;
  std::set<std::string> wanted;
  // Distinct folder names only; in the test, "default" and "2.0" both name alpha.
  for (const auto& [ser, cli] : versions) wanted.insert(cli);

  std::error_code ec;
  std::vector<fs::path> folders, files;
  for (fs::directory_iterator it(vantor_dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code tec;
    // is_directory follows links, so a link to a folder goes to the files list and is removed as a
    // link.
    if (it->is_directory(tec) && !it->is_symlink(tec)) {
      folders.push_back(it->path());
    } else {
      files.push_back(it->path());
    }
  }
  long kept = 0;
  for (const auto& f : folders) {
    if (wanted.count(f.filename().string())) {
      ++kept;
    } else {
      std::error_code rec;
      fs::remove_all(f, rec);
    }
  }
  // The map holds "default" plus one entry per ser. Example: three entries naming alpha and beta,
  // with both folders present, give kept 2 == 3 - 1, so loose files go; with only alpha present,
  // kept is 1 and they stay.
  if (kept == static_cast<long>(versions.size()) - 1) {
    for (const auto& f : files) {
      std::error_code rec;
      fs::remove(f, rec);
    }
  }
}

}  // namespace morvel::app
