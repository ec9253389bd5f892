#include "client/vantor/recent_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <vector>

#include "common/config/paths.h"

namespace morvel::vantor {

namespace {

constexpr int window_seconds = 10;
constexpr int lines_looked = 11;

std::optional<std::time_t> parse_local_time(const std::string& text) {
  std::tm tm{};
  const char* end = ::strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  if (end == nullptr) return std::nullopt;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return t;
}

// The entries, and in looked the number of timed lines the walk looked at.
Json::Value walk_entries(const std::string& text, int& looked) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t cr = text.find('\r', start);
    std::string line = text.substr(start, cr == std::string::npos ? std::string::npos : cr - start);
    std::erase(line, '\n');
    lines.push_back(std::move(line));
    if (cr == std::string::npos) break;
    start = cr + 1;
  }

  std::map<std::string, Json::Value> entries;  // by time text
  std::optional<std::time_t> newest;
  looked = 0;
  for (auto it = lines.rbegin(); it != lines.rend() && looked < lines_looked; ++it) {
    const std::string& line = *it;
    const std::size_t open = line.find('[');
    const std::size_t dot = line.find('.');
    const std::size_t close = line.find(']');
    if (open == std::string::npos || dot == std::string::npos || close == std::string::npos || dot < open ||
        close < open) {
      continue;
    }
    const auto when = parse_local_time(line.substr(open + 1, dot - open - 1));
    if (!when) continue;
    ++looked;
    if (!newest) {
      newest = when;
    } else {
      const double age = std::difftime(*newest, *when);
      if (age < 0 || age > window_seconds) continue;
    }
    const std::string time = line.substr(open + 1, close - open - 1);
    if (entries.count(time)) continue;
    const std::size_t last_open = line.rfind('[');
    const std::size_t last_close = line.rfind(']');
    Json::Value entry(Json::objectValue);
    entry["time"] = time;
    entry["level"] = last_close > last_open ? line.substr(last_open + 1, last_close - last_open - 1) : std::string();
    std::string info = line.substr(last_close + 1);
    for (char& c : info) {
      if (c == '\t') c = ' ';
    }
    entry["info"] = info;
    entries.emplace(time, std::move(entry));
  }

  Json::Value list(Json::arrayValue);
  for (auto& [time, entry] : entries) list.append(std::move(entry));
  return list;
}

}  // namespace

Json::Value recent_log_entries(const std::string& text) {
  int looked = 0;
  return walk_entries(text, looked);
}

Json::Value recent_log(const std::string& base_dir, const logger::log_func_t& log) {
  // The log is never rotated and may be large: it is read from its end, one
  // growing block at a time, until the complete lines read hold every line
  // the walk looks at. Read in place: nothing keeps the writer from it here.
  const std::string source = join_path(base_dir, "Vantor/logs/vantor.log");
  log(logger::level_t::debug, logger::format("read file\xEF\xBC\x9A%s", source));
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    log(logger::level_t::error, logger::format("read file failed\xEF\xBC\x9A%s", std::strerror(errno)));
    if (fd >= 0) ::close(fd);
    return Json::Value(Json::arrayValue);
  }
  std::string tail;
  off_t start = st.st_size;
  std::size_t block = 64 * 1024;
  for (;;) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<off_t>(start, static_cast<off_t>(block)));
    std::string chunk(wanted, '\0');
    const ssize_t n = wanted == 0 ? 0 : ::pread(fd, chunk.data(), wanted, start - static_cast<off_t>(wanted));
    if (n != static_cast<ssize_t>(wanted)) break;  // shrunk meanwhile: what was read is all there is
    start -= static_cast<off_t>(wanted);
    tail.insert(0, chunk);
    if (start == 0) break;
    // The text before the first CR may be the end of a longer line.
    const std::size_t cr = tail.find('\r');
    if (cr != std::string::npos) {
      int looked = 0;
      Json::Value entries = walk_entries(tail.substr(cr + 1), looked);
      if (looked >= lines_looked) {
        ::close(fd);
        return entries;
      }
    }
    block *= 2;
  }
  ::close(fd);
  return recent_log_entries(tail);
}

}  // namespace morvel::vantor
