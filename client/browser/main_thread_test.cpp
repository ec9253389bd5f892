#include "client/browser/main_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace morvel::cef {
namespace {

// Runs the default main context until quit, as the GTK loop does.
struct loop_t {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  ~loop_t() { g_main_loop_unref(loop); }
  void run() { g_main_loop_run(loop); }
  void quit() { g_main_loop_quit(loop); }
};

TEST(MainThread, AFloodOfPostedTasksLetsTheLoopRepaint) {
  main_thread_t main;
  loop_t loop;
  // Each task posts the next, as pushes arriving faster than they run do.
  constexpr long limit = 5'000'000;
  long ran = 0;
  long ran_when_painted = -1;
  std::function<void()> next = [&] {
    if (++ran < limit && ran_when_painted < 0) {
      main.post(next);
    } else {
      loop.quit();
    }
  };
  main.post(next);
  // A source at the priority of GTK's redraw, lower than the posted tasks'.
  struct paint_t {
    long* ran;
    long* ran_when_painted;
  } paint{&ran, &ran_when_painted};
  g_idle_add_full(G_PRIORITY_HIGH_IDLE + 20, [](gpointer p) -> gboolean {
    auto* s = static_cast<paint_t*>(p);
    *s->ran_when_painted = *s->ran;
    return G_SOURCE_REMOVE;
  }, &paint, nullptr);
  loop.run();
  EXPECT_GE(ran_when_painted, 0);
  EXPECT_LT(ran_when_painted, limit) << "the redraw waited for the whole flood";
}

TEST(MainThread, ABusySourceOfLowerPriorityDoesNotStopTheQueue) {
  main_thread_t main;
  loop_t loop;
  // A flood long enough to outlast a slice, beside a source that is always ready.
  constexpr long task_count = 2'000'000;
  long ran = 0;
  std::function<void()> next = [&] {
    if (++ran < task_count) {
      main.post(next);
    } else {
      loop.quit();
    }
  };
  main.post(next);
  struct busy_t {
    long spins = 0;
    loop_t* loop;
  } busy{0, &loop};
  g_idle_add_full(G_PRIORITY_HIGH_IDLE + 20, [](gpointer p) -> gboolean {
    auto* b = static_cast<busy_t*>(p);
    if (++b->spins >= 20'000'000) b->loop->quit();  // bound: the queue stalled
    return G_SOURCE_CONTINUE;
  }, &busy, nullptr);
  loop.run();
  EXPECT_EQ(ran, task_count);
  g_source_remove_by_user_data(&busy);
}

TEST(MainThread, TasksRunInPostingOrderAcrossPasses) {
  main_thread_t main;
  loop_t loop;
  constexpr int post_count = 200'000;
  std::vector<int> order;
  order.reserve(post_count);
  std::thread poster([&] {
    for (int i = 0; i < post_count; ++i) main.post([&order, i] { order.push_back(i); });
    // Returns once everything before it ran.
    EXPECT_TRUE(main.call([] {}));
    main.post([&] { loop.quit(); });
  });
  loop.run();
  poster.join();
  ASSERT_EQ(order.size(), static_cast<std::size_t>(post_count));
  for (int i = 0; i < post_count; ++i) ASSERT_EQ(order[i], i);
}

}  // namespace
}  // namespace morvel::cef
