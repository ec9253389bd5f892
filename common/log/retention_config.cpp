#include <optional>

#include "common/config/ini.h"
#include "common/config/install_kind.h"
#include "common/config/paths.h"
#include "common/config/whole_file.h"
#include "common/log/retention.h"

namespace logger {

namespace {

// The retention limits are the operator's: /etc/orbin/config.ini in a system
// installation, over the installation's own config.ini. Never the user's file,
// which pages write.
std::string operator_value(const std::string& section, const std::string& key) {
  const std::string folder = morvel::module_dir();
  std::string layers[2];
  if (morvel::install_kind_of(folder) == morvel::install_kind_t::system) {
    layers[0] = morvel::join_path(morvel::system_etc_dir, "config.ini");
  }
  layers[1] = morvel::join_path(folder, morvel::client_config_ini);
  for (const auto& path : layers) {
    std::string text;
    if (path.empty() || !morvel::read_regular_file(path, text, 1 << 20)) continue;
    if (auto value = morvel::ini_find_value(text, section, key)) return *value;
  }
  return "";
}

}  // namespace

retention_t log_retention_from_config() {
  return log_retention_from_texts(operator_value("log", "keep_days"), operator_value("log", "max_size_mb"));
}

retention_t dump_retention_from_config() {
  return dump_retention_from_texts(operator_value("log", "keep_days"), operator_value("log", "max_dumps"));
}

}  // namespace logger

namespace logger {

void prune_logs_and_dumps(const std::filesystem::path& log_folder, const std::filesystem::path& dump_folder,
                          const log_func_t& log) {
  const auto report = [&](const std::filesystem::path& folder, std::size_t n) {
    if (n > 0) log(level_t::info, format("removed % old file(s) from %s", n, folder.string()));
  };
  if (!log_folder.empty()) report(log_folder, prune_folder(log_folder, ".log", log_retention_from_config()).size());
  if (!dump_folder.empty()) report(dump_folder, prune_folder(dump_folder, ".dmp", dump_retention_from_config()).size());
}

}  // namespace logger
