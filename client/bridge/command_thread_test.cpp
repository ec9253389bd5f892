/*
 * Exercises command_thread_t against its promises: task order and thread, logging of throwing
 * tasks, what stop() keeps and drops, and a stop from inside a task. Tests wait on drain() or
 * promises, never on sleeps.
 */
#include "client/bridge/command_thread.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <vector>

namespace morvel::cef {
namespace {

// Blocks until every task posted before it has run.
void drain(command_thread_t& thread) {
  std::promise<void> done;
  // Tasks run in posting order, so this one runs only after every earlier task; get() also makes
  // their writes visible to the caller.
  thread.post([&] { done.set_value(); });
  done.get_future().get();
}

TEST(command_thread, runs_tasks_one_at_a_time_in_posting_order_on_its_own_thread) {
  command_thread_t thread;
  std::vector<int> order;
  std::vector<bool> on_thread;
  for (int i = 0; i < 100; ++i) {
    thread.post([&, i] {
      order.push_back(i);
      on_thread.push_back(thread.on_thread());
    });
  }
  drain(thread);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  for (bool b : on_thread) EXPECT_TRUE(b);
  EXPECT_FALSE(thread.on_thread());
}

TEST(command_thread, a_throwing_task_is_logged_and_the_thread_carries_on) {
  std::vector<std::string> lines;
  std::mutex lines_mutex;
  command_thread_t thread([&](logger::level_t level, const std::string& message) {
    std::lock_guard lock(lines_mutex);
    lines.push_back(std::string(logger::level_name(level)) + " " + message);
  });
  thread.post([] { throw std::runtime_error("boom"); });
  // A non-std exception takes the catch-all branch and logs the unknown-error line, so two lines
  // are expected and the third task logs none.
  thread.post([] { throw 42; });
  bool ran = false;
  thread.post([&] { ran = true; });
  drain(thread);
  EXPECT_TRUE(ran);
  std::lock_guard lock(lines_mutex);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "error command thread task failed: boom");
}

TEST(command_thread, stop_finishes_the_running_task_and_drops_the_rest) {
  command_thread_t thread;
  std::promise<void> started;
  std::promise<void> release;
  auto release_future = release.get_future();
  bool first_done = false;
  bool second_ran = false;
  thread.post([&] {
    started.set_value();
    release_future.wait();
    first_done = true;
  });
  thread.post([&] { second_ran = true; });
  started.get_future().wait();
  std::thread stopper([&] { thread.stop(); });
  while (thread.post([] {})) std::this_thread::yield();  // until the stop is in
  release.set_value();
  stopper.join();
  EXPECT_TRUE(first_done);
  EXPECT_FALSE(second_ran);
  EXPECT_FALSE(thread.post([&] { second_ran = true; }));  // refused after stop
  thread.stop();                            // a second stop is harmless
  EXPECT_FALSE(second_ran);
}

TEST(command_thread, stop_from_a_task_does_not_deadlock) {
  command_thread_t thread;
  std::promise<void> done;
  thread.post([&] {
    // Called on the worker, stop() marks the stop and returns without joining; the worker leaves
    // its loop once this task ends, and the outer stop() below joins it.
    thread.stop();
    done.set_value();
  });
  done.get_future().wait();
  thread.stop();
}

}  // namespace
}  // namespace morvel::cef
