#include "common/config/ini.h"
#include "common/log/retention.h"

namespace logger {

retention_t log_retention_from_config() {
  return log_retention_from_texts(morvel::ini_read_value(morvel::client_config_ini, "log", "keep_days", ""),
                                  morvel::ini_read_value(morvel::client_config_ini, "log", "max_size_mb", ""));
}

retention_t dump_retention_from_config() {
  return dump_retention_from_texts(morvel::ini_read_value(morvel::client_config_ini, "log", "keep_days", ""),
                                   morvel::ini_read_value(morvel::client_config_ini, "log", "max_dumps", ""));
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
