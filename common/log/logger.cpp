/*
 * Level names, a log function that drops everything, and a logger that fans each line out to
 * registered sinks. add_sink and remove_sink never edit the sink map in place: under the mutex
 * they build a changed copy and swap the shared pointer. write holds the mutex only long enough to
 * copy that pointer, then calls the sinks from its snapshot without the lock.
 */
#include "common/log/logger.h"

#include <ctime>

namespace logger {

namespace {
// Indexed by the numeric level value, so the order must match level_t, from trace at 0 to critical
// at 6.
constexpr const char* level_names[] = {"trace", "debug", "info", "notice", "warning", "error", "critical"};
}

const char* level_name(level_t level) {
  auto index = static_cast<unsigned>(level);
  // A value outside 0..6, for example a cast from 9, gives "unknown" instead of reading past the
  // table.
  return index < std::size(level_names) ? level_names[index] : "unknown";
}

log_func_t null_log() {
  return [](level_t, const std::string&) {};
}

logger_t::logger_t(bool verbose) : verbose_(verbose), sinks_(std::make_shared<sink_map_t>()) {}

std::int32_t logger_t::add_sink(sink_func_t sink) {
  // Ids start at 1 and rise by one on each call, so a removed id is never handed out again.
  const std::int32_t id = ++next_id_;
  std::lock_guard lock(sinks_mutex_);
  // The old map stays untouched for any writer still iterating a snapshot of it.
  auto copy = std::make_shared<sink_map_t>(*sinks_);
  (*copy)[id] = std::move(sink);
  sinks_ = std::move(copy);
  return id;
}

void logger_t::remove_sink(std::int32_t id) {
  std::lock_guard lock(sinks_mutex_);
  if (sinks_->find(id) == sinks_->end()) return;
  auto copy = std::make_shared<sink_map_t>(*sinks_);
  copy->erase(id);
  sinks_ = std::move(copy);
}

std::string logger_t::build_line(std::time_t when, level_t level, const std::string& message) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[32];
  std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string line;
  line.reserve(message.size() + 40);
  line.append("[").append(stamp, n).append("] [").append(level_name(level)).append("] ");
  line.append(message).append("\n");
  return line;
}

void logger_t::write(level_t level, const std::string& message) {
  // Hidden levels return before the lock, the clock read or any formatting.
  if (!verbose_ && (level == level_t::trace || level == level_t::debug)) return;
  std::shared_ptr<const sink_map_t> snapshot;
  {
    std::lock_guard lock(sinks_mutex_);
    snapshot = sinks_;
  }
  if (snapshot->empty()) return;
  const std::string line = build_line(std::time(nullptr), level, message);
  // std::map iterates by key, so sinks run in the order they were added.
  for (const auto& [id, sink] : *snapshot) sink(line);
}

log_func_t logger_t::log_func() {
  return [this](level_t level, const std::string& message) { write(level, message); };
}

}  // namespace logger
