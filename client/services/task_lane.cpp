#include "client/services/task_lane.h"

#include "common/crash/thread_stack.h"

#include <exception>

namespace morvel {

task_lane_t::task_lane_t(logger::log_func_t log) : log_(std::move(log)) {}

task_lane_t::~task_lane_t() { stop(); }

void task_lane_t::start() {
  std::lock_guard control(control_mutex_);
  if (thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = false;
    ++generation_;
  }
  thread_ = morvel::start_thread([this, generation = generation_] { run(generation); });
}

void task_lane_t::push(std::function<void()> task) {
  if (!task) return;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void task_lane_t::stop() {
  std::lock_guard control(control_mutex_);
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // stopped from its own task: the loop ends after it
  } else {
    thread_.join();
  }
}

bool task_lane_t::running() const {
  std::lock_guard control(control_mutex_);
  return thread_.joinable();
}

void task_lane_t::run(std::uint64_t generation) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      // The stop flag also wakes an idle lane; a lane with nothing queued
      // would otherwise wait forever.
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      // A thread left behind by a stop from its own task must not run on
      // beside the thread of a later start.
      if (stop_ || generation != generation_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      log_(logger::level_t::error, logger::format("task lane task failed: %s", e.what()));
    } catch (...) {
      log_(logger::level_t::error, "task lane task failed: unknown error");
    }
  }
}

}  // namespace morvel
