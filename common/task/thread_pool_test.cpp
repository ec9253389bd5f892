/*
 * Tests ThreadPool through its public calls. Results, void jobs and exceptions come back through
 * futures. A count of 0 or 65536 gives one worker, and one worker runs jobs in FIFO order. stop
 * drops queued jobs and refuses new ones. The stop test holds the only worker busy with two
 * promises, so that the second job is still queued when stop runs.
 */
#include "common/task/thread_pool.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(ThreadPool, ResultsAndExceptionsComeThroughFutures) {
  task::ThreadPool pool(4);
  EXPECT_EQ(4u, pool.thread_count());
  auto sum = pool.commit([](int a, int b) { return a + b; }, 2, 3);
  auto text = pool.commit([](std::string s) { return s + "!"; }, std::string("done"));
  auto nothing = pool.commit([] {});
  // The exception thrown on the worker is stored in the future and rethrown by get().
  auto fails = pool.commit([]() -> int { throw std::runtime_error("probe failed"); });
  EXPECT_EQ(5, sum.get());
  EXPECT_EQ("done!", text.get());
  nothing.get();
  try {
    fails.get();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("probe failed", e.what());
  }
}

TEST(ThreadPool, ZeroThreadsMeansOneWorkerRunningInOrder) {
  task::ThreadPool pool(0);
  EXPECT_EQ(1u, pool.thread_count());
  // 65536 is taken as a 16-bit count too: 0, hence one worker.
  task::ThreadPool wrapped(65536);
  EXPECT_EQ(1u, wrapped.thread_count());

  // One worker runs jobs in submission order, so the vector must read 0 to 49.
  std::vector<int> order;  // touched by the single worker only
  std::vector<std::future<void>> done;
  for (int i = 0; i < 50; ++i) done.push_back(pool.commit([&order, i] { order.push_back(i); }));
  for (auto& f : done) f.get();
  ASSERT_EQ(50u, order.size());
  for (int i = 0; i < 50; ++i) EXPECT_EQ(i, order[i]);
}

TEST(ThreadPool, StopDiscardsQueuedJobsAndRefusesNewOnes) {
  auto pool = std::make_unique<task::ThreadPool>(1);
  std::promise<void> release;
  std::promise<void> running;
  auto blocker = pool->commit([&] {
    running.set_value();
    release.get_future().wait();
  });
  running.get_future().wait();
  // The only worker is inside the blocker, so none is idle.
  EXPECT_EQ(0, pool->idle_count());
  bool queued_ran = false;
  auto queued = pool->commit([&] { queued_ran = true; });

  std::thread stopper([&] { pool->stop(); });
  // The stop begins while the blocker still runs; then the blocker may finish.
  while (!pool->stopped()) std::this_thread::yield();
  release.set_value();
  stopper.join();

  blocker.get();
  EXPECT_FALSE(queued_ran);
  try {
    // The queued packaged_task is destroyed without running, which makes its future report
    // broken_promise.
    queued.get();
    FAIL() << "queued job's future did not report a broken promise";
  } catch (const std::future_error& e) {
    EXPECT_EQ(std::future_errc::broken_promise, e.code());
  }
  try {
    (void)pool->commit([] { return 1; });
    FAIL() << "commit after stop did not raise";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("commit on ThreadPool is stopped.", e.what());
  }
  pool.reset();  // destruction after stop is harmless
}

}  // namespace
