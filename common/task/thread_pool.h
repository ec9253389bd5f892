// A fixed set of worker threads running submitted jobs in FIFO order; each
// job's result or exception comes back through a future.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/crash/thread_stack.h"
#include <type_traits>
#include <utility>
#include <vector>

namespace task {

class ThreadPool {
 public:
  // n is taken as a 16-bit count; 0 becomes 1. Workers start at once.
  explicit ThreadPool(unsigned n) {
    std::uint16_t count = static_cast<std::uint16_t>(n);
    if (count == 0) count = 1;
    idle_ = count;
    workers_.reserve(count);
    for (std::uint16_t i = 0; i < count; ++i) workers_.push_back(morvel::start_thread([this] { work(); }));
  }

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  ~ThreadPool() { stop(); }

  // Queues f(args...) and returns the future of its result. Throws
  // std::runtime_error("commit on ThreadPool is stopped.") once stopped.
  template <class F, class... Args>
  auto commit(F&& f, Args&&... args) -> std::future<std::invoke_result_t<F, Args...>> {
    using result_t = std::invoke_result_t<F, Args...>;
    if (stopped_.load()) throw std::runtime_error("commit on ThreadPool is stopped.");
    auto job = std::make_shared<std::packaged_task<result_t()>>(
        [f = std::forward<F>(f), ... args = std::forward<Args>(args)]() mutable -> result_t {
          return std::invoke(std::move(f), std::move(args)...);
        });
    std::future<result_t> future = job->get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.emplace_back([job] { (*job)(); });
    }
    wake_.notify_one();
    return future;
  }

  // Stops the workers: jobs running finish, jobs still queued are discarded
  // (their futures report a broken promise). Idempotent; also run on destruction.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(queue_);
    }
  }

  bool stopped() const { return stopped_.load(); }

  // Number of workers not running a job.
  int idle_count() const { return idle_.load(); }
  std::size_t thread_count() const { return workers_.size(); }

 private:
  void work() {
    while (!stopped_.load()) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopped_.load() || !queue_.empty(); });
        // Once stopped, queued jobs are left for the destructor to discard.
        if (stopped_.load()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      --idle_;
      job();  // packaged_task stores any exception in the future
      ++idle_;
    }
  }

  std::vector<std::thread> workers_;
  std::deque<std::function<void()>> queue_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> stopped_{false};
  std::atomic<std::int32_t> idle_{0};
};

}  // namespace task
