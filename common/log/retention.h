// Keeps a folder of log files or crash reports from growing without end:
// files past an age go, then the oldest until the folder is under a size and
// a count.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/log/logger.h"

namespace logger {

// Zero turns a limit off.
struct retention_t {
  std::int64_t max_age_days = 0;
  std::uintmax_t max_bytes = 0;
  std::size_t max_files = 0;
};

// Defaults and the [log] keys of config.ini that change them.
inline constexpr std::int64_t default_keep_days = 14;
inline constexpr std::int64_t default_max_size_mb = 200;
inline constexpr std::int64_t default_max_dumps = 20;

// The rules for the log folder and for the crash report folder, from [log]
// keep_days, max_size_mb and max_dumps; a value that is no whole number in its
// range leaves the default. They are the operator's: read from
// /etc/orbin/config.ini in a system installation, then from the
// installation's config/config.ini; never from the user's file pages write.
retention_t log_retention_from_config();
retention_t dump_retention_from_config();

// The files those keys are read from, first wins, for the installation at
// install_dir (ending in '/') with the operator's folder etc_dir.
std::vector<std::string> retention_files(const std::string& install_dir, const std::string& etc_dir);
retention_t log_retention_from_files(const std::vector<std::string>& files);
retention_t dump_retention_from_files(const std::vector<std::string>& files);

// The same from three texts as read from the file (empty: default).
retention_t log_retention_from_texts(const std::string& keep_days, const std::string& max_size_mb);
retention_t dump_retention_from_texts(const std::string& keep_days, const std::string& max_dumps);

// Removes regular files of `folder` (not below it) whose names end in
// `suffix`, by their modification times: those older than the age limit, then
// the oldest while the rest are over the size or count limit. The newest file
// always stays (it may be the one being written). Links and other kinds of
// entry are never touched or followed. Returns the removed paths.
std::vector<std::filesystem::path> prune_folder(const std::filesystem::path& folder, const std::string& suffix,
                                                const retention_t& rules,
                                                std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

}  // namespace logger

namespace logger {

// Prunes the log folder (files "*.log") and the crash report folder ("*.dmp")
// by the settings in force; logs what went. Either folder may be empty: skipped.
void prune_logs_and_dumps(const std::filesystem::path& log_folder, const std::filesystem::path& dump_folder,
                          const log_func_t& log);

}  // namespace logger
