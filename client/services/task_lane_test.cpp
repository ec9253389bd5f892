/*
 * Tests for task_lane_t covering FIFO order on one worker thread, tasks queued before start,
 * stopping an idle lane and starting it again, and logging a throwing task without ending the
 * lane.
 */
#include "client/services/task_lane.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

namespace morvel {
namespace {

// Waits until every task pushed earlier has run. The lane runs tasks in push order on one thread,
// so the promise is set only after them, and waiting on the future makes their plain writes
// visible to the test thread.
void drain(task_lane_t& lane) {
  std::promise<void> done;
  lane.push([&] { done.set_value(); });
  done.get_future().get();
}

TEST(task_lane, runs_tasks_in_order_on_one_thread_including_those_pushed_before_start) {
  task_lane_t lane;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  for (int i = 0; i < 50; ++i) {
    lane.push([&, i] {
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
    });
  }
  lane.start();
  drain(lane);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  for (auto id : threads) EXPECT_EQ(id, threads.front());
  EXPECT_NE(threads.front(), std::this_thread::get_id());
}

TEST(task_lane, stop_wakes_an_idle_lane_and_a_later_start_runs_again) {
  task_lane_t lane;
  lane.start();
  drain(lane);
  lane.stop();  // would hang if the idle lane were never woken
  EXPECT_FALSE(lane.running());
  lane.start();
  drain(lane);
  EXPECT_TRUE(lane.running());
}

TEST(task_lane, a_throwing_task_is_logged_and_the_lane_goes_on) {
  std::atomic<int> failures = 0;
  task_lane_t lane([&](logger::level_t, const std::string&) { ++failures; });
  lane.start();
  lane.push([] { throw std::runtime_error("bad"); });
  bool ran = false;
  lane.push([&] { ran = true; });
  drain(lane);
  EXPECT_EQ(failures, 1);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace morvel
