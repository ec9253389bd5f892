// Threads do not inherit the alternate signal stack, and without one the
// crash handler cannot run when a thread overflows its own stack. Every
// thread the program starts goes through start_thread, which gives it one.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <tuple>
#include <utility>

namespace morvel {

// Installs an alternate signal stack for the calling thread for as long as
// the object lives; does nothing when the thread already has one.
class crash_stack_t {
 public:
  crash_stack_t();
  ~crash_stack_t();
  crash_stack_t(const crash_stack_t&) = delete;
  crash_stack_t& operator=(const crash_stack_t&) = delete;

 private:
  void* memory_ = nullptr;
  std::size_t size_ = 0;
};

// std::thread whose body runs with its own crash stack.
template <typename F, typename... Args>
std::thread start_thread(F&& f, Args&&... args) {
  return std::thread(
      [fn = std::forward<F>(f), bound = std::make_tuple(std::forward<Args>(args)...)]() mutable {
        crash_stack_t stack;
        std::apply(std::move(fn), std::move(bound));
      });
}

}  // namespace morvel
