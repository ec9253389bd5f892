// The stand-in's log file: "[%Y-%m-%d %H:%M:%S.mmm][level]text" lines ending
// in CR LF, written at once (the client copies the file while we run).
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace vantor {

// Vantor/logs/vantor.log of the installation: the folder two levels above
// this program (Vantor/<version>/Vantor).
std::string default_log_path();

// One line in the log's format, for the given wall-clock time in milliseconds.
std::string log_line(long long epoch_ms, const std::string& level, const std::string& text);

class log_t {
 public:
  explicit log_t(const std::string& path);
  ~log_t();
  log_t(const log_t&) = delete;
  log_t& operator=(const log_t&) = delete;

  void write(const std::string& level, const std::string& text);

 private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
};

}  // namespace vantor
