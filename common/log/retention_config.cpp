/*
 * Reads the [log] retention keys from the operator's config files and hands them to the text
 * parsers, then prunes the log and crash report folders with the results. retention_files picks
 * the files in priority order. operator_value looks up each key separately, so keys from different
 * files mix. Nothing is cached: the files are read again on every *_from_config call.
 */
#include <string>
#include <vector>

#include "common/config/ini.h"
#include "common/config/install_kind.h"
#include "common/config/paths.h"
#include "common/config/whole_file.h"
#include "common/log/retention.h"

namespace logger {

namespace {

// The files are tried in order and the first one holding the key wins. A file that
// read_regular_file refuses, or that lacks the key, passes the lookup to the next file.
std::string operator_value(const std::vector<std::string>& files, const std::string& section, const std::string& key) {
  for (const auto& path : files) {
    std::string text;
    if (!morvel::read_regular_file(path, text, 1 << 20)) continue;
    if (auto value = morvel::ini_find_value(text, section, key)) return *value;
  }
  // An empty text makes number_or return the default for that key.
  return "";
}

}  // namespace

std::vector<std::string> retention_files(const std::string& install_dir, const std::string& etc_dir) {
  std::vector<std::string> files;
  // The operator's /etc file is consulted only for a system installation. It is pushed first so
  // that it overrides the installation's own file.
  if (morvel::install_kind_of(install_dir) == morvel::install_kind_t::system) {
    files.push_back(morvel::join_path(etc_dir, "config.ini"));
  }
  files.push_back(morvel::join_path(install_dir, morvel::client_config_ini));
  return files;
}

retention_t log_retention_from_files(const std::vector<std::string>& files) {
  return log_retention_from_texts(operator_value(files, "log", "keep_days"),
                                  operator_value(files, "log", "max_size_mb"));
}

retention_t dump_retention_from_files(const std::vector<std::string>& files) {
  return dump_retention_from_texts(operator_value(files, "log", "keep_days"),
                                   operator_value(files, "log", "max_dumps"));
}

retention_t log_retention_from_config() {
  return log_retention_from_files(retention_files(morvel::module_dir(), morvel::system_etc_dir));
}

retention_t dump_retention_from_config() {
  return dump_retention_from_files(retention_files(morvel::module_dir(), morvel::system_etc_dir));
}

}  // namespace logger

namespace logger {

void prune_logs_and_dumps(const std::filesystem::path& log_folder, const std::filesystem::path& dump_folder,
                          const log_func_t& log) {
  const auto report = [&](const std::filesystem::path& folder, std::size_t n) {
    // Nothing is logged when no file was removed.
    if (n > 0) log(level_t::info, format("removed % old file(s) from %s", n, folder.string()));
  };
  // An empty folder path skips that folder entirely, without reading the config for it.
  if (!log_folder.empty()) report(log_folder, prune_folder(log_folder, ".log", log_retention_from_config()).size());
  if (!dump_folder.empty()) report(dump_folder, prune_folder(dump_folder, ".dmp", dump_retention_from_config()).size());
}

}  // namespace logger
