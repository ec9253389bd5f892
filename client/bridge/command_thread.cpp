#include "client/bridge/command_thread.h"

#include "common/crash/thread_stack.h"

#include <exception>

namespace morvel::cef {

command_thread_t::command_thread_t(logger::log_func_t log) : log_(std::move(log)) {
  std::lock_guard lock(mutex_);
  worker_ = morvel::start_thread([this] { run(); });
  worker_id_ = worker_.get_id();
}

command_thread_t::~command_thread_t() {
  stop();
  // Destroying the object from its own task is a misuse; detach rather than
  // deadlock on joining ourselves.
  std::lock_guard join_lock(join_mutex_);
  if (worker_.joinable()) worker_.detach();
}

bool command_thread_t::post(std::function<void()> task) {
  if (!task) return true;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

bool command_thread_t::on_thread() const {
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == worker_id_;
}

bool command_thread_t::idle() const {
  std::lock_guard lock(mutex_);
  return queue_.empty() && !running_;
}

void command_thread_t::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  if (on_thread()) return;
  std::lock_guard join_lock(join_mutex_);
  if (worker_.joinable()) worker_.join();
}

void command_thread_t::run() {
  {
    // The constructor sets worker_id_ under the lock; wait for it so
    // on_thread() is right from the first task on.
    std::lock_guard lock(mutex_);
  }
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      running_ = false;
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
      running_ = true;
    }
    try {
      task();
    } catch (const std::exception& e) {
      log_(logger::level_t::error, logger::format("command thread task failed: %s", e.what()));
    } catch (...) {
      log_(logger::level_t::error, "command thread task failed: unknown error");
    }
  }
}

}  // namespace morvel::cef
