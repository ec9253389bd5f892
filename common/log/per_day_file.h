// The daily log file sink: appends a logger's lines to <base>/log/<name>-YYYYMMDD.log,
// flushes every 10 seconds, switches files at local midnight and stops
// writing once the day's file is over 10 MiB.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <streambuf>
#include <functional>
#include <memory>
#include <string>

#include "common/config/paths.h"
#include "common/log/logger.h"
#include "common/task/timing_task.h"

namespace logger {

// Verbose flag for a new logger: [log] level of config/config.ini read as a
// boolean text (default "0").
bool verbose_from_config();

namespace sink {

// Lines are dropped once the file on disk is larger than this.
inline constexpr std::uintmax_t max_file_bytes = 10'485'760;

// One open log file. Closed, and thereby flushed, when the last holder lets go.
struct file_t {
  // Creates the parent folders (throws std::filesystem::filesystem_error when
  // that fails) and opens the file for appending. A file that cannot be opened
  // leaves the stream failed and its lines are lost.
  explicit file_t(std::filesystem::path file_path);

  std::filesystem::path path;
  std::unique_ptr<std::streambuf> buffer;  // on a close-on-exec descriptor
  std::ostream stream{nullptr};
};

class per_day_file_t {
 public:
  using clock_func_t = std::function<std::chrono::system_clock::time_point()>;

  // Nothing is opened yet. `clock` decides the file's date and the midnight
  // schedule; tests inject one, the default is the system clock.
  per_day_file_t(logger_t& log, task::timing_task_t& timing, std::string base_folder = morvel::module_dir(),
                 clock_func_t clock = {});

  // Opens today's file, registers the sink with the logger and schedules the
  // midnight switch and the 10-second flush on the timing task. With an empty
  // base folder nothing is written.
  void start(const std::string& name);

  // Writes out what the current file still buffers, at once; for a process
  // about to end without running destructors.
  void flush();

  // Every line goes to disk as it is written, not at the next flush: for a
  // process that may be ended by another one at any moment.
  void flush_each_line();

  // The folder the daily files go to.
  std::filesystem::path folder() const;

  class impl;

 private:
  std::shared_ptr<impl> impl_;
};

// The day's file for `name` at `when` (local date): <base>/log/<name>-YYYYMMDD.log.
std::filesystem::path daily_file_path(const std::string& base_folder, const std::string& name,
                                      std::chrono::system_clock::time_point when);

// The first local midnight strictly after `when`.
std::chrono::system_clock::time_point next_local_midnight(std::chrono::system_clock::time_point when);

}  // namespace sink
}  // namespace logger
