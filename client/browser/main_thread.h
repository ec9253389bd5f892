// The main thread runs the GTK main loop and owns every window and view.
// Other threads reach it through post (asynchronous, first in first out) and
// call (run there and wait for the end).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace morvel::cef {

class main_thread_t {
 public:
  // The thread that constructs the object is the main thread.
  main_thread_t();
  ~main_thread_t();
  main_thread_t(const main_thread_t&) = delete;
  main_thread_t& operator=(const main_thread_t&) = delete;

  bool on_thread() const;

  // Runs the task on the main loop, after every task posted before it.
  void post(std::function<void()> task);

  // On the main thread with nothing posted waiting or running, runs the task
  // at once (it would be next anyway); otherwise posts it.
  void run_in_order(std::function<void()> task);

  // Runs the task on the main thread and waits for it; on the main thread it
  // runs at once. False when it could not run because stop() was called.
  bool call(const std::function<void()>& task);

  template <typename F, typename R = std::invoke_result_t<F>>
  std::optional<R> call_for(F&& f) {
    std::optional<R> result;
    call([&] { result.emplace(f()); });
    return result;
  }

  // Drops queued tasks and releases every caller waiting in call(); later
  // tasks are ignored. For shutdown, after the main loop has ended.
  void stop();

 private:
  struct impl;
  std::shared_ptr<impl> impl_;
};

}  // namespace morvel::cef
