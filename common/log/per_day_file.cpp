#include "common/log/per_day_file.h"

#include <fcntl.h>

#include <ext/stdio_filebuf.h>

#include "common/config/layout.h"

#include <ctime>
#include <mutex>

namespace logger::sink {

namespace {

constexpr std::int64_t flush_interval = 10 * task::ticks_per_second;

std::int64_t to_ticks(std::chrono::system_clock::time_point when) {
  using ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  return std::chrono::duration_cast<ticks>(when.time_since_epoch()).count();
}

}  // namespace

std::filesystem::path daily_file_path(const std::string& base_folder, const std::string& name,
                                      std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char date[16];
  const std::size_t n = std::strftime(date, sizeof date, "%Y%m%d", &local);
  return morvel::join_path(base_folder, "log/" + name + "-" + std::string(date, n) + ".log");
}

std::chrono::system_clock::time_point next_local_midnight(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  // The next calendar day at 00:00; mktime normalises the day and settles
  // daylight saving, so 23- and 25-hour days land on midnight too.
  local.tm_mday += 1;
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

file_t::file_t(std::filesystem::path file_path) : path(std::move(file_path)) {
  if (path.has_parent_path()) {
    // Private (0700) when the folder is ours; a folder that exists but is not
    // ours (root on a portable folder before it hands over) is used as it is.
    if (!morvel::make_private_folder(path.parent_path().string())) {
      std::filesystem::create_directories(path.parent_path());
    }
  }
  // Close-on-exec, so programs the client starts do not keep its log open;
  // no link followed, as another account may have planted one by that name.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    stream.setstate(std::ios::badbit);
    return;
  }
  buffer = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::out | std::ios::app);
  stream.rdbuf(buffer.get());
}

class per_day_file_t::impl : public std::enable_shared_from_this<impl> {
 public:
  impl(logger_t& log, task::timing_task_t& timing, std::string base_folder, clock_func_t clock)
      : logger_(log), timing_(timing), base_folder_(std::move(base_folder)), clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
  }

  void start(const std::string& name) {
    // No folder (a user without a home): no file, never the current directory.
    if (base_folder_.empty()) return;
    std::int32_t id = open_and_register(name);
    auto self = shared_from_this();
    const auto now = clock_();
    timing_.schedule(to_ticks(next_local_midnight(now)),
                     [self, name, id]() mutable { return self->rotate(name, id); });
    timing_.schedule(to_ticks(now) + flush_interval, [self] {
      self->flush();
      return flush_interval;
    });
  }

  void flush() {
    std::lock_guard lock(mutex_);
    if (file_) file_->stream.flush();
  }

  void flush_each_line() {
    std::lock_guard lock(mutex_);
    flush_each_line_ = true;
  }

 private:
  // Opens today's file and registers a sink writing to it; returns the sink id.
  // Each sink carries a generation and writes only while it is the current
  // one, so across a switch every line lands in exactly one file.
  std::int32_t open_and_register(const std::string& name) {
    auto next = std::make_shared<file_t>(daily_file_path(base_folder_, name, clock_()));
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(mutex_);
      generation = ++next_generation_;
    }
    auto self = shared_from_this();
    const std::int32_t id =
        logger_.add_sink([self, generation](const std::string& line) { self->write(generation, line); });
    {
      std::lock_guard lock(mutex_);
      file_.swap(next);
      generation_ = generation;
    }
    return id;  // `next` now holds the previous file, closed here
  }

  // Runs at local midnight: the new day's file replaces the old one.
  std::int64_t rotate(const std::string& name, std::int32_t& id) {
    const std::int32_t old_id = id;
    id = open_and_register(name);
    logger_.remove_sink(old_id);
    const auto now = clock_();
    const std::int64_t interval = to_ticks(next_local_midnight(now)) - to_ticks(now);
    return interval > 0 ? interval : task::ticks_per_second;
  }

  void write(std::uint64_t generation, const std::string& line) {
    std::lock_guard lock(mutex_);
    if (generation != generation_ || !file_) return;
    // The size on disk decides; text still buffered in the stream is not counted.
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file_->path, ec);
    if (ec || size > max_file_bytes) return;
    file_->stream << line;
    if (flush_each_line_) file_->stream.flush();
  }

  logger_t& logger_;
  task::timing_task_t& timing_;
  const std::string base_folder_;

 public:
  std::filesystem::path folder() const { return daily_file_path(base_folder_, "x", clock_()).parent_path(); }

 private:
  clock_func_t clock_;
  std::shared_ptr<file_t> file_;
  std::mutex mutex_;  // guards file_, the generations and flush_each_line_
  bool flush_each_line_ = false;
  std::uint64_t generation_ = 0;
  std::uint64_t next_generation_ = 0;
};

per_day_file_t::per_day_file_t(logger_t& log, task::timing_task_t& timing, std::string base_folder,
                               clock_func_t clock)
    : impl_(std::make_shared<impl>(log, timing, std::move(base_folder), std::move(clock))) {}

void per_day_file_t::start(const std::string& name) { impl_->start(name); }

void per_day_file_t::flush() { impl_->flush(); }

void per_day_file_t::flush_each_line() { impl_->flush_each_line(); }

}  // namespace logger::sink

namespace logger::sink {

std::filesystem::path per_day_file_t::folder() const { return impl_->folder(); }

}  // namespace logger::sink
