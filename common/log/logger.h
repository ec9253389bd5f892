// Log levels, the log function handed to every component, the logger that
// builds lines and fans them out to sinks, and message formatting.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace logger {

enum class level_t : std::uint8_t {
  trace = 0,
  debug = 1,
  info = 2,
  notice = 3,
  warning = 4,
  error = 5,
  critical = 6,
};

// Name written in the line for each level, indexed by its value.
const char* level_name(level_t level);

using log_func_t = std::function<void(level_t, const std::string&)>;
using sink_func_t = std::function<void(const std::string&)>;

// A log function that drops everything; for components whose owner has no log.
log_func_t null_log();

class logger_t {
 public:
  explicit logger_t(bool verbose);
  logger_t(const logger_t&) = delete;
  logger_t& operator=(const logger_t&) = delete;

  std::int32_t add_sink(sink_func_t sink);
  void remove_sink(std::int32_t id);

  // Filters trace/debug unless verbose, builds the line, calls every sink in id order.
  void write(level_t level, const std::string& message);

  bool verbose() const { return verbose_; }

  // A log function forwarding to this logger; the logger must outlive it.
  log_func_t log_func();

  // "[YYYY-mm-dd HH:MM:SS] [level] message\n" for the given wall-clock second.
  static std::string build_line(std::time_t when, level_t level, const std::string& message);

 private:
  using sink_map_t = std::map<std::int32_t, sink_func_t>;

  const bool verbose_;
  std::atomic<std::int32_t> next_id_{0};
  // Copy-on-write: writers take a snapshot, so sinks run without the lock held
  // and may be added or removed from any thread meanwhile.
  std::mutex sinks_mutex_;
  std::shared_ptr<const sink_map_t> sinks_;
};

namespace detail {

inline void format_rest(std::ostringstream& out, std::string_view fmt) {
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') {
      out << fmt[i];
    } else if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
      out << '%';
      ++i;
    } else {
      throw std::runtime_error("invalid format string: missing arguments");
    }
  }
}

template <typename T, typename... Rest>
void format_rest(std::ostringstream& out, std::string_view fmt, const T& arg, const Rest&... rest) {
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') {
      out << fmt[i];
      continue;
    }
    if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
      out << '%';
      ++i;
      continue;
    }
    // Any other character after '%' is a placeholder; the character itself is skipped.
    out << arg;
    std::size_t next = i + 2;
    if (next > fmt.size()) next = fmt.size();
    format_rest(out, fmt.substr(next), rest...);
    return;
  }
  // Arguments left over when the format ends are ignored.
}

}  // namespace detail

// "%" + any character consumes one argument (written with operator<<);
// "%%" writes one '%'. Throws std::runtime_error when an argument is missing.
template <typename... Args>
std::string format(std::string_view fmt, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return std::string(fmt);
  } else {
    std::ostringstream out;
    detail::format_rest(out, fmt, args...);
    return out.str();
  }
}

}  // namespace logger
