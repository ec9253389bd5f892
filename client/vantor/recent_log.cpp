#include "client/vantor/recent_log.h"

#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "common/config/paths.h"
#include "common/config/whole_file.h"

namespace morvel::vantor {

namespace {

constexpr int kWindowSeconds = 10;
constexpr int kLinesLooked = 11;

std::optional<std::time_t> parse_local_time(const std::string& text) {
  std::tm tm{};
  const char* end = ::strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  if (end == nullptr) return std::nullopt;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return t;
}

}  // namespace

Json::Value recent_log_entries(const std::string& text) {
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
  int looked = 0;
  for (auto it = lines.rbegin(); it != lines.rend() && looked < kLinesLooked; ++it) {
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
      if (age < 0 || age > kWindowSeconds) continue;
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

Json::Value recent_log(const std::string& base_dir, const logger::log_func_t& log) {
  const std::string source = join_path(base_dir, "Vantor/logs/vantor.log");
  const std::string copy = join_path(base_dir, "vantor.log");
  log(logger::level_t::debug, logger::format("copy file\xEF\xBC\x9A%s->%s", source, copy));
  std::error_code error;
  std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing, error);
  if (error) {
    log(logger::level_t::error, logger::format("copy file failed\xEF\xBC\x9A%s", error.message()));
    return Json::Value(Json::arrayValue);
  }
  return recent_log_entries(read_whole_file(copy));
}

}  // namespace morvel::vantor
