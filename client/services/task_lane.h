// One thread running queued tasks in FIFO order, so slow work leaves the
// command thread without reordering.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "common/log/logger.h"

namespace morvel {

class task_lane_t {
 public:
  explicit task_lane_t(logger::log_func_t log = logger::null_log());
  ~task_lane_t();
  task_lane_t(const task_lane_t&) = delete;
  task_lane_t& operator=(const task_lane_t&) = delete;

  // Clears the stop flag and starts the thread; no-op while running.
  void start();

  // Appends a task. Tasks pushed before start() wait for it.
  void push(std::function<void()> task);

  // Sets the stop flag and wakes the thread, even when the queue is empty;
  // the running task finishes, queued ones are left unrun. Joins the thread.
  void stop();

  bool running() const;

 private:
  void run(std::uint64_t generation);

  logger::log_func_t log_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::uint64_t generation_ = 0;
  mutable std::mutex control_mutex_;  // serialises start and stop
  std::thread thread_;
};

}  // namespace morvel
