// Prints "hop <us per call through the command thread> <us per call on the
// main loop alone>", medians of several rounds of sequential calls, each call
// starting when the previous one came back, as a page's sequential calls do.
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "client/bridge/command_thread.h"
#include "client/browser/main_thread.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct run_t {
  morvel::cef::main_thread_t& main;
  morvel::cef::command_thread_t* worker;  // null: stay on the main loop
  GMainLoop* loop;
  int left;

  void next() {
    if (left-- == 0) {
      g_main_loop_quit(loop);
      return;
    }
    auto back = [this] { main.post([this] { next(); }); };
    if (worker)
      worker->post(back);
    else
      main.post(back);
  }
};

double per_call_us(morvel::cef::main_thread_t& main, morvel::cef::command_thread_t* worker, int calls) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  run_t run{main, worker, loop, calls};
  const auto start = clock_type::now();
  main.post([&run] { run.next(); });
  g_main_loop_run(loop);
  const std::chrono::duration<double, std::micro> took = clock_type::now() - start;
  g_main_loop_unref(loop);
  return took.count() / calls;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  morvel::cef::main_thread_t main;
  morvel::cef::command_thread_t worker(logger::null_log());
  std::vector<double> hop, alone;
  for (int i = 0; i < rounds; ++i) {
    hop.push_back(per_call_us(main, &worker, calls));
    alone.push_back(per_call_us(main, nullptr, calls));
  }
  std::printf("calls %d rounds %d\n", calls, rounds);
  std::printf("hop %.2f %.2f\n", median(hop), median(alone));
  worker.stop();
  main.stop();
  return 0;
}
