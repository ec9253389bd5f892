// The command thread: one worker running posted tasks one at a time, in
// posting order. Page commands, engine callbacks and posted tasks all run here,
// so they may block without freezing any window.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "common/log/logger.h"

namespace morvel::cef {

class command_thread_t {
 public:
  // The worker starts at once. A task that throws is logged and the thread
  // carries on with the next one.
  explicit command_thread_t(logger::log_func_t log = logger::null_log());
  ~command_thread_t();
  command_thread_t(const command_thread_t&) = delete;
  command_thread_t& operator=(const command_thread_t&) = delete;

  // Appends a task; false (task dropped) once stop() has been called.
  bool post(std::function<void()> task);

  bool on_thread() const;

  // No task running and none waiting: whatever was posted has ended.
  bool idle() const;

  // Lets the running task finish, drops tasks that have not started and ends
  // the worker. Called from the worker itself it only marks the stop; the
  // thread ends after the current task.
  void stop();

 private:
  void run();

  logger::log_func_t log_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  bool running_ = false;
  std::mutex join_mutex_;  // two stop() calls must not join twice
  std::thread::id worker_id_;
  std::thread worker_;
};

}  // namespace morvel::cef
