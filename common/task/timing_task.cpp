#include "common/task/timing_task.h"

#include "common/crash/thread_stack.h"

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#ifndef ASIO_NO_DEPRECATED
#define ASIO_NO_DEPRECATED
#endif
#include <asio.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>

namespace task {

namespace {

// Far enough for any real schedule, small enough that steady now + delay in
// nanoseconds cannot overflow.
constexpr std::int64_t max_delay = 100LL * 365 * ticks_per_day;

std::chrono::steady_clock::duration to_steady(std::int64_t ticks) {
  ticks = std::clamp<std::int64_t>(ticks, 0, max_delay);
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>(ticks));
}

}  // namespace

std::int64_t now_100ns() {
  using ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  return std::chrono::duration_cast<ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

namespace detail {

struct timer_state_t {
  timer_state_t(asio::io_context& io, callback_t cb) : timer(io), callback(std::move(cb)) {}

  // asio timers are not safe for concurrent use: every call on `timer`, from
  // whichever thread, happens under this mutex.
  std::mutex mutex;
  asio::steady_timer timer;
  callback_t callback;
  bool cancelled = false;  // no further runs wanted
  bool finished = false;   // nothing pending any more

  void cancel() {
    std::lock_guard lock(mutex);
    cancelled = true;
    timer.cancel();
  }
};

}  // namespace detail

void timer_handle_t::cancel() {
  if (auto state = state_.lock()) state->cancel();
}

bool timer_handle_t::active() const {
  auto state = state_.lock();
  if (!state) return false;
  std::lock_guard lock(state->mutex);
  return !state->cancelled && !state->finished;
}

struct timing_task_t::loop_t {
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard{asio::make_work_guard(io)};
};

timing_task_t::timing_task_t(logger::log_func_t log, std::int64_t retry_interval)
    : loop_(std::make_unique<loop_t>()), log_(std::move(log)), retry_interval_(retry_interval) {
  if (!log_) log_ = logger::null_log();
}

// Destroying the task from one of its own callbacks cannot be made sound (the
// worker would return into a destroyed loop); stop's error then ends the
// program through the destructor's noexcept.
timing_task_t::~timing_task_t() { stop(); }

void timing_task_t::start() {
  std::lock_guard lock(mutex_);
  if (!workers_.empty()) return;
  if (loop_->io.stopped()) loop_->io.restart();
  if (!loop_->guard) loop_->guard.emplace(asio::make_work_guard(loop_->io));
  workers_.push_back(morvel::start_thread([this] {
    worker_id_ = std::this_thread::get_id();
    loop_->io.run();
  }));
}

std::shared_ptr<timer_handle_t> timing_task_t::schedule(std::int64_t moment, callback_t callback) {
  auto state = std::make_shared<detail::timer_state_t>(loop_->io, std::move(callback));
  arm(state, moment - now_100ns());
  {
    std::lock_guard lock(mutex_);
    // Ended callbacks have nothing left to cancel; dropping them keeps the
    // registry from growing with one-shot timers.
    std::erase_if(registry_, [](const state_ptr& s) {
      std::lock_guard state_lock(s->mutex);
      return s->finished;
    });
    registry_.push_back(state);
  }
  return std::make_shared<timer_handle_t>(state);
}

void timing_task_t::arm(const state_ptr& state, std::int64_t delay) {
  std::lock_guard lock(state->mutex);
  if (state->cancelled) {
    state->finished = true;
    return;
  }
  state->timer.expires_after(to_steady(delay));
  state->timer.async_wait([this, state](const std::error_code& ec) {
    on_expiry(state, ec == asio::error::operation_aborted);
  });
}

void timing_task_t::on_expiry(const state_ptr& state, bool cancelled) {
  {
    std::lock_guard lock(state->mutex);
    cancelled = cancelled || state->cancelled;
    if (cancelled) state->finished = true;
  }
  if (cancelled) {
    log_(logger::level_t::debug, "cancel timer...");
    return;
  }
  std::int64_t interval = 0;
  try {
    interval = state->callback();
  } catch (...) {
    log_(logger::level_t::error, "timing task capture unknown exception");
    interval = retry_interval_;
  }
  if (interval == 0) {
    std::lock_guard lock(state->mutex);
    state->finished = true;
    return;
  }
  // Counted from now, the end of the run, not from the previous expiry.
  arm(state, interval);
}

void timing_task_t::stop() {
  if (on_worker()) throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
  std::vector<std::thread> workers;
  std::vector<state_ptr> registry;
  {
    std::lock_guard lock(mutex_);
    registry.swap(registry_);
    workers.swap(workers_);
  }
  for (auto& state : registry) state->cancel();
  loop_->guard.reset();
  loop_->io.stop();
  for (auto& worker : workers) worker.join();
  worker_id_ = std::thread::id{};
}

}  // namespace task
