/*
 * Finds the log's place from the running program's path, formats each line with local time and
 * milliseconds, and appends it under a mutex to a file opened once.
 */
#include "tools/vantor/vantor_log.h"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>

namespace vantor {

std::string default_log_path() {
  std::error_code ec;
  // /proc/self/exe names the running program: /opt/Vantor/2.1/vantor gives
  // /opt/Vantor/logs/vantor.log; on failure the log goes to the current directory.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "vantor.log";
  return (exe.parent_path().parent_path() / "logs" / "vantor.log").string();
}

std::string log_line(long long epoch_ms, const std::string& level, const std::string& text) {
  const std::time_t seconds = static_cast<std::time_t>(epoch_ms / 1000);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  char stamp[64];
  const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  char millis[8];
  // The remainder keeps three digits: 5123 ms prints ".123".
  std::snprintf(millis, sizeof millis, ".%03lld", epoch_ms % 1000);
  return "[" + std::string(stamp, n) + millis + "][" + level + "]" + text + "\r\n";
}

log_t::log_t(const std::string& path) {
  std::error_code ec;
  // Errors are ignored here; a failed open below reports them instead.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  file_ = std::fopen(path.c_str(), "ab");
  if (!file_) std::fprintf(stderr, "cannot open log %s\n", path.c_str());
}

log_t::~log_t() {
  if (file_) std::fclose(file_);
}

void log_t::write(const std::string& level, const std::string& text) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::string line =
      log_line(std::chrono::duration_cast<std::chrono::milliseconds>(now).count(), level, text);
  // The line is built before locking, so only the write and flush are serialized; flushing each
  // line keeps the file current for readers.
  std::lock_guard lock(mutex_);
  if (!file_) return;
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

}  // namespace vantor
