/*
 * Writes each logger line to standard error, prefixed with its syslog priority when standard error
 * is the journal's stream, and appends it to a dated file in the log folder. journal_prefix maps
 * the level after the timestamp to a priority, stderr_is_journal compares JOURNAL_STREAM with
 * standard error's device and inode, and service_log_sink combines both.
 */
#include "updater/service/service_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

namespace morvel::update_service {

namespace {

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // Stops at the first failed or empty write; the rest of the line is dropped.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", &local);
  return buf;
}

}  // namespace

std::string journal_prefix(std::string_view line) {
  // Priorities of syslog(3), by the logger's level names.
  static constexpr std::pair<const char*, const char*> priorities[] = {
      {"] [trace] ", "<7>"}, {"] [debug] ", "<7>"},   {"] [info] ", "<6>"},     {"] [notice] ", "<5>"},
      {"] [warning] ", "<4>"}, {"] [error] ", "<3>"}, {"] [critical] ", "<2>"},
  };
  // Only the first "] [", the end of the timestamp, counts, so a message containing "] [error] "
  // cannot change the level.
  const std::size_t stamp_end = line.find("] [");
  if (line.empty() || line.front() != '[' || stamp_end == std::string_view::npos) return {};
  for (const auto& [level, priority] : priorities) {
    if (line.compare(stamp_end, std::char_traits<char>::length(level), level) == 0) return priority;
  }
  return {};
}

bool stderr_is_journal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat st {};
  if (!stream || ::fstat(STDERR_FILENO, &st) != 0) return false;
  unsigned long long dev = 0, ino = 0;
  return std::sscanf(stream, "%llu:%llu", &dev, &ino) == 2 && dev == st.st_dev && ino == st.st_ino;
}

logger::sink_func_t service_log_sink(std::string folder) {
  // Whether standard error is the journal is decided once, when the sink is made.
  return [folder = std::move(folder), journal = stderr_is_journal()](const std::string& line) {
    write_all(STDERR_FILENO, journal ? journal_prefix(line) + line : line);
    if (folder.empty()) return;
    // The folder must end in '/'; the date is taken per line, so lines after midnight go to the
    // next day's file.
    const std::string path = folder + "update_service-" + today() + ".log";
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) return;
    write_all(fd, line);
    ::close(fd);
  };
}

}  // namespace morvel::update_service
