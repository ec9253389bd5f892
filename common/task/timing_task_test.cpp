#include "common/task/timing_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Collects log lines and lets a test wait for a condition on shared state.
struct recorder_t {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  int runs = 0;

  logger::log_func_t log() {
    return [this](logger::level_t level, const std::string& text) {
      std::lock_guard lock(mutex);
      lines.push_back(std::string(logger::level_name(level)) + ":" + text);
      changed.notify_all();
    };
  }
  void bump() {
    std::lock_guard lock(mutex);
    ++runs;
    changed.notify_all();
  }
  // Generous bound: only guards against a hang.
  template <class Pred>
  bool wait(Pred pred) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, pred);
  }
  int count(const std::string& line) {
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
};

TEST(TimingTask, RearmsFromEndOfRunAndZeroEnds) {
  recorder_t rec;
  task::timing_task_t timing(rec.log());
  std::vector<std::chrono::steady_clock::time_point> starts, ends;
  timing.schedule(task::now_100ns(), [&] {
    starts.push_back(std::chrono::steady_clock::now());
    std::this_thread::sleep_for(30ms);  // a slow run: the next one counts from its end
    ends.push_back(std::chrono::steady_clock::now());
    rec.bump();
    return starts.size() < 3 ? 20 * task::ticks_per_millisecond : 0;
  });
  // Scheduled before start: nothing runs until the worker does.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(0, rec.runs);
  timing.start();
  ASSERT_TRUE(rec.wait([&] { return rec.runs == 3; }));
  std::this_thread::sleep_for(200ms);  // a fourth run would have happened by now
  timing.stop();
  ASSERT_EQ(3u, starts.size());
  for (std::size_t i = 1; i < starts.size(); ++i) {
    EXPECT_GE(starts[i] - ends[i - 1], 20ms) << "run " << i << " started before its interval after the previous end";
  }
}

TEST(TimingTask, PastMomentRunsAtOnceAndFutureMomentWaits) {
  recorder_t rec;
  task::timing_task_t timing(rec.log());
  timing.start();
  bool late_ran = false;
  auto late = timing.schedule(task::now_100ns() + task::ticks_per_hour, [&] {
    late_ran = true;
    return std::int64_t{0};
  });
  timing.schedule(task::now_100ns() - task::ticks_per_hour, [&] {
    rec.bump();
    return std::int64_t{0};
  });
  ASSERT_TRUE(rec.wait([&] { return rec.runs == 1; }));
  EXPECT_TRUE(late->active());
  timing.stop();
  EXPECT_FALSE(late_ran);
  EXPECT_FALSE(late->active());
}

TEST(TimingTask, ThrowingCallbackIsLoggedAndRetried) {
  recorder_t rec;
  // A short retry interval so the test need not wait a minute; the default is one minute.
  task::timing_task_t timing(rec.log(), 10 * task::ticks_per_millisecond);
  timing.start();
  timing.schedule(task::now_100ns(), [&]() -> std::int64_t {
    rec.bump();
    if (rec.runs == 1) throw std::runtime_error("boom");
    if (rec.runs == 2) throw 42;  // not derived from std::exception
    return 0;
  });
  ASSERT_TRUE(rec.wait([&] { return rec.runs == 3; }));
  timing.stop();
  EXPECT_EQ(2, rec.count("error:timing task capture unknown exception"));
}

TEST(TimingTask, CancelledWaitIsLoggedAndNeverRuns) {
  recorder_t rec;
  task::timing_task_t timing(rec.log());
  timing.start();
  bool ran = false;
  auto handle = timing.schedule(task::now_100ns() + task::ticks_per_hour, [&] {
    ran = true;
    return std::int64_t{0};
  });
  handle->cancel();
  ASSERT_TRUE(rec.wait([&] { return !rec.lines.empty(); }));
  EXPECT_EQ(1, rec.count("debug:cancel timer..."));
  timing.stop();
  EXPECT_FALSE(ran);
}

TEST(TimingTask, StopFromWorkerFailsAndLeavesTaskRunning) {
  recorder_t rec;
  task::timing_task_t timing(rec.log());
  timing.start();
  std::error_code stop_error;
  timing.schedule(task::now_100ns(), [&] {
    try {
      timing.stop();
    } catch (const std::system_error& e) {
      stop_error = e.code();
    }
    rec.bump();
    return std::int64_t{0};
  });
  ASSERT_TRUE(rec.wait([&] { return rec.runs == 1; }));
  EXPECT_EQ(std::make_error_code(std::errc::resource_deadlock_would_occur), stop_error);
  // Still running: a later callback runs, and stop from outside then works.
  timing.schedule(task::now_100ns(), [&] {
    rec.bump();
    return std::int64_t{0};
  });
  ASSERT_TRUE(rec.wait([&] { return rec.runs == 2; }));
  timing.stop();
}

TEST(TimingTask, StopIsSafeInEveryState) {
  {
    task::timing_task_t never_started(logger::null_log());
    never_started.schedule(task::now_100ns(), [] { return task::ticks_per_second; });
    never_started.stop();
    never_started.stop();
  }
  {
    recorder_t rec;
    task::timing_task_t timing(rec.log());
    timing.start();
    // A periodic callback running while stop is called is not re-armed.
    timing.schedule(task::now_100ns(), [&] {
      rec.bump();
      return task::ticks_per_millisecond;
    });
    ASSERT_TRUE(rec.wait([&] { return rec.runs >= 3; }));
    timing.stop();
    const int runs = rec.runs;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(runs, rec.runs);
    timing.stop();
    // Restart after stop: the loop runs new callbacks again.
    timing.start();
    timing.schedule(task::now_100ns(), [&] {
      rec.bump();
      return std::int64_t{0};
    });
    ASSERT_TRUE(rec.wait([&] { return rec.runs == runs + 1; }));
  }  // destructor stops the running task
}

}  // namespace
