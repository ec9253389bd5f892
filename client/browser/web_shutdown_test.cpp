// A command waiting for the main thread when the main loop has ended must not
// keep shutdown waiting: the client would hang at logout instead of exiting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "client/browser/web.h"

namespace {

using namespace std::chrono_literals;
using morvel::cef::post_task_t;
using morvel::cef::web_t;

TEST(web_shutdown, command_blocked_in_a_main_thread_call_does_not_hang_shutdown) {
  web_t web(nullptr, nullptr, nullptr, nullptr, nullptr, logger::null_log());
  std::atomic<bool> loop_ended{false}, calling{false}, call_returned{false};

  // The command thread calls the main thread only once its loop has ended,
  // as a window command does when the session ends under it.
  web.post_task(post_task_t([&] {
    while (!loop_ended) std::this_thread::sleep_for(1ms);
    calling = true;
    const bool ran = web.main_thread().call([] {});
    EXPECT_FALSE(ran);
    call_returned = true;
  }));
  loop_ended = true;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!calling && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(calling);

  // A hang is reported and ends the test program rather than the whole run.
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, 60s, [&] { return done; })) {
      std::fprintf(stderr, "shutdown still waiting after 60 s\n");
      std::_Exit(1);
    }
  });
  web.shutdown();
  {
    std::lock_guard lock(m);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
  EXPECT_TRUE(call_returned);
}

}  // namespace
