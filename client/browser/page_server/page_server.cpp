/*
 * Wraps a page::server_t so that the object can be destroyed while another thread is blocked in
 * start(). open() builds the server with fixed limits and binds a loopback port. start() counts
 * itself in `starts` under the mutex and then runs the server. stop(), or the destructor, stops
 * it, and the destructor waits on `idle` until the count falls back to zero. open() must come
 * before start(). The two-argument constructor owns its logger, timing task and daily file; the
 * three-argument one only uses what it is given.
 */
#include "client/browser/page_server/page_server.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "client/browser/page_server/server.h"
#include "common/config/paths.h"
#include "common/log/per_day_file.h"
#include "common/task/timing_task.h"

namespace morvel {
namespace {

// 10 MiB (10485760 bytes); the tests show a larger Content-Length is answered with 413.
constexpr std::size_t max_request_bytes = 10485760;
constexpr int keep_alive_seconds = 10;
// The pages are local; nothing else is meant to reach them.
constexpr const char* listen_address = "127.0.0.1";

}  // namespace

struct page_server_t::impl {
  // Owned only by the client's own server; empty when collaborators are given.
  std::unique_ptr<logger::logger_t> own_logger;
  std::unique_ptr<task::timing_task_t> own_timing;
  // Destroyed before the timing task and logger it was built on, because members are destroyed in
  // reverse order of declaration.
  std::unique_ptr<logger::sink::per_day_file_t> own_daily_file;

  logger::log_func_t log;
  std::string static_dir;
  task::timing_task_t* timing = nullptr;

  std::mutex mutex;  // guards the three below
  std::condition_variable idle;
  std::unique_ptr<page::server_t> server;  // made by open()
  int starts = 0;        // start() calls not yet returned
  bool closing = false;  // the object is being destroyed

  // Runs before any member is destroyed, so the owned timing task stops while the daily file and
  // logger it was given still exist.
  ~impl() {
    if (own_timing) own_timing->stop();
  }
};

page_server_t::page_server_t() : page_server_t(logger::verbose_from_config(), module_dir()) {}

page_server_t::page_server_t(bool verbose, const std::string& log_base) : impl_(std::make_unique<impl>()) {
  impl_->own_logger = std::make_unique<logger::logger_t>(verbose);
  impl_->log = impl_->own_logger->log_func();
  impl_->own_timing = std::make_unique<task::timing_task_t>(impl_->log);
  impl_->own_daily_file =
      std::make_unique<logger::sink::per_day_file_t>(*impl_->own_logger, *impl_->own_timing, log_base);
  impl_->own_daily_file->start("local_svr");
  impl_->static_dir = module_dir();
  impl_->timing = impl_->own_timing.get();
}

page_server_t::page_server_t(logger::log_func_t log, std::string static_dir, task::timing_task_t* timing)
    : impl_(std::make_unique<impl>()) {
  // An empty function is replaced, so every later log(...) call has something to invoke.
  impl_->log = log ? std::move(log) : logger::null_log();
  impl_->static_dir = std::move(static_dir);
  impl_->timing = timing;
}

page_server_t::~page_server_t() {
  // start() may still be running on its thread: stop it and wait for it to
  // leave, since it uses this object until it returns.
  std::unique_lock<std::mutex> lock(impl_->mutex);
  impl_->closing = true;
  if (impl_->server) impl_->server->stop();
  // `closing` is set first, so a start() that arrives later returns without serving; start()
  // decrements `starts` and notifies under this same mutex.
  impl_->idle.wait(lock, [this] { return impl_->starts == 0; });
}

logger::log_func_t page_server_t::log_func() const { return impl_->log; }

std::uint16_t page_server_t::open(std::uint16_t first) {
  page::server_options_t options;
  options.max_req_buf_size = max_request_bytes;
  options.keep_alive_timeout = keep_alive_seconds;
  options.static_dir = impl_->static_dir;
  const unsigned hardware = std::thread::hardware_concurrency();
  // hardware_concurrency() gives 0 when the count is unknown, so one thread is used then.
  options.thread_count = hardware > 0 ? static_cast<int>(hardware) : 1;
  const logger::log_func_t log = impl_->log;
  // Captures a copy of the log function, not `impl_`, so the callback does not reach into this
  // object.
  options.on_error = [log](const std::string& message) { log(logger::level_t::error, message); };
  auto server = std::make_unique<page::server_t>(std::move(options));
  const std::uint16_t port = server->listen_from(listen_address, first);
  // The server was not stored, so it is dropped here and start() later logs that there is no port.
  if (port == 0) return 0;
  log(logger::level_t::info, "local server listens on " + std::string(listen_address) + ":" + std::to_string(port));
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // The newly bound server is destroyed on return, releasing its port.
  if (impl_->server) return 0;  // opened before: one port per server
  impl_->server = std::move(server);
  // The destructor has already begun, so the server is stopped at once instead of listening until
  // start() runs.
  if (impl_->closing) impl_->server->stop();
  return port;
}

void page_server_t::serve() {
  const logger::log_func_t log = impl_->log;
  log(logger::level_t::info, "start timing task...");
  if (impl_->timing != nullptr) impl_->timing->start();
  log(logger::level_t::info, "start local server...");
  impl_->server->run();
}

void page_server_t::flush_logs() {
  if (impl_->own_daily_file) impl_->own_daily_file->flush();
}

void page_server_t::start() {
  const logger::log_func_t& log = impl_->log;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->closing) return;
    if (!impl_->server) {
      log(logger::level_t::error, "local server has no port to serve");
      return;
    }
    // Counted before the lock is released, so the destructor cannot finish between this point and
    // serve().
    ++impl_->starts;
  }
  try {
    serve();
  } catch (const std::exception& e) {
    log(logger::level_t::error, std::string("local server stopped: ") + e.what());
  }
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Reached after a normal return or a caught exception, so the destructor's wait can end.
  --impl_->starts;
  impl_->idle.notify_all();
}

void page_server_t::stop() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->server) impl_->server->stop();
}

}  // namespace morvel
