// One worker thread that runs periodic callbacks. A callback is scheduled for
// a wall-clock moment; each run returns the interval until its next run
// (counted from the end of the run), or 0 to end.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/log/logger.h"

namespace task {

// Times are 64-bit counts of 100-nanosecond units.
inline constexpr std::int64_t ticks_per_millisecond = 10'000;
inline constexpr std::int64_t ticks_per_second = 10'000'000;
inline constexpr std::int64_t ticks_per_minute = 60 * ticks_per_second;
inline constexpr std::int64_t ticks_per_hour = 60 * ticks_per_minute;
inline constexpr std::int64_t ticks_per_day = 24 * ticks_per_hour;

// Wall-clock now as 100 ns units since 1970-01-01 UTC.
std::int64_t now_100ns();

// Returns the interval to the next run in 100 ns units; 0 ends the callback.
using callback_t = std::function<std::int64_t()>;

namespace detail {
struct timer_state_t;
}

// One scheduled callback, as seen by its owner. The timer itself belongs to
// the timing task (its registry and the pending wait); a handle only refers to
// it, so keeping a handle longer than the task is harmless.
class timer_handle_t {
 public:
  explicit timer_handle_t(std::weak_ptr<detail::timer_state_t> state) : state_(std::move(state)) {}

  // Ends this callback: a pending wait is cancelled and a run in progress is
  // not re-armed. Safe from any thread, including from the callback itself.
  void cancel();

  // True while the callback can still run (neither ended nor cancelled).
  bool active() const;

 private:
  std::weak_ptr<detail::timer_state_t> state_;
};

class timing_task_t {
 public:
  // retry_interval: how long a callback that threw waits before running again.
  explicit timing_task_t(logger::log_func_t log, std::int64_t retry_interval = ticks_per_minute);
  ~timing_task_t();
  timing_task_t(const timing_task_t&) = delete;
  timing_task_t& operator=(const timing_task_t&) = delete;

  // Starts the worker thread; callbacks only ever run on it. No-op while running.
  void start();

  // Runs `callback` at `moment` (100 ns units since 1970 UTC; a moment in the
  // past runs it at once). The wall clock is read only here: later changes of
  // the system time do not move the timer. Callable from any thread.
  std::shared_ptr<timer_handle_t> schedule(std::int64_t moment, callback_t callback);

  // Cancels every timer, empties the registry, stops the loop and joins the
  // worker. Throws std::system_error (resource_deadlock_would_occur), and
  // changes nothing, when called from the worker thread. Safe to call twice.
  void stop();

  // True when called on the worker thread.
  bool on_worker() const { return worker_id_.load() == std::this_thread::get_id(); }

 private:
  struct loop_t;
  using state_ptr = std::shared_ptr<detail::timer_state_t>;

  void arm(const state_ptr& state, std::int64_t delay);
  void on_expiry(const state_ptr& state, bool cancelled);

  std::unique_ptr<loop_t> loop_;  // event loop and its work guard
  logger::log_func_t log_;
  const std::int64_t retry_interval_;
  std::vector<std::thread> workers_;
  std::atomic<std::thread::id> worker_id_{};
  std::mutex mutex_;  // guards the registry and the worker list
  std::vector<state_ptr> registry_;
};

}  // namespace task
