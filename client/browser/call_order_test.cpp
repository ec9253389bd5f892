// The page's calls are answered in the order made, whether a command runs on
// the command thread or in place on the main loop.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/bridge/command_thread.h"
#include "client/bridge/dispatcher.h"
#include "client/bridge/func_map.h"
#include "client/browser/main_thread.h"

namespace morvel::cef {
namespace {

constexpr auto bound = std::chrono::seconds(30);

// The main loop's side of the client: replies reach the page through the
// main thread, as in the browser host.
class CallOrder : public ::testing::Test {
 protected:
  CallOrder()
      : dispatcher_(funcs_, thread_, logger::null_log(),
                    [this](const page_call_t& call, const std::string&) {
                      main_.run_in_order([this, name = call.cpp_func_name] { replies_.push_back(name); });
                    },
                    true) {
    funcs_.add_func("blocking", [this](const std::string&) {
      std::unique_lock lock(gate_mutex_);
      gate_cv_.wait_for(lock, bound, [this] { return open_; });
      return std::string("{}");
    });
    funcs_.add_func("quick", [this](const std::string&) {
      ran_on_main_ = main_.on_thread();
      return std::string("{}");
    }, call_kind_t::answers_at_once);
  }

  void call(const char* name) { dispatcher_.dispatch({1, 7, name, "", "cb"}); }
  void open_gate() {
    std::lock_guard lock(gate_mutex_);
    open_ = true;
    gate_cv_.notify_all();
  }
  // Runs the main loop until `count` replies reached the page or the bound passed.
  void run_until(std::size_t count) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (replies_.size() < count && std::chrono::steady_clock::now() < end)
      g_main_context_iteration(nullptr, FALSE) || (std::this_thread::yield(), true);
  }

  main_thread_t main_;
  func_map_t funcs_;
  command_thread_t thread_;
  dispatcher_t dispatcher_;
  std::vector<std::string> replies_;  // main thread only
  bool ran_on_main_ = false;
  std::mutex gate_mutex_;
  std::condition_variable gate_cv_;
  bool open_ = false;
};

TEST_F(CallOrder, AQuickCommandAfterABlockingOneIsAnsweredAfterIt) {
  call("blocking");
  call("quick");
  EXPECT_TRUE(replies_.empty());
  open_gate();
  run_until(2);
  EXPECT_EQ(replies_, (std::vector<std::string>{"blocking", "quick"}));
  EXPECT_FALSE(ran_on_main_) << "the command thread was busy: the quick call had to wait its turn there";
}

TEST_F(CallOrder, AReplyStillWaitingForTheMainLoopGoesFirst) {
  call("blocking");
  open_gate();
  // The blocking command has ended and its reply waits in the main loop's
  // queue; the loop has not run yet.
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!thread_.idle() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  ASSERT_TRUE(thread_.idle());
  call("quick");
  EXPECT_TRUE(ran_on_main_) << "an idle command thread: the quick call runs in place";
  run_until(2);
  EXPECT_EQ(replies_, (std::vector<std::string>{"blocking", "quick"}));
}

TEST_F(CallOrder, WithNothingWaitingAQuickCommandIsAnsweredAtOnce) {
  call("quick");
  EXPECT_TRUE(ran_on_main_);
  EXPECT_EQ(replies_, (std::vector<std::string>{"quick"})) << "no main-loop pass was needed";
  call("blocking");  // a blocking one never runs in place
  EXPECT_TRUE(replies_.size() == 1);
  open_gate();
  run_until(2);
  EXPECT_EQ(replies_.back(), "blocking");
}

}  // namespace
}  // namespace morvel::cef
