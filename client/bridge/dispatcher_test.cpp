/*
 * Drives dispatcher_t over a real command thread and logger, checking each reply's frame and
 * script, reply order, silent drops, error logging, nested lookups, and which entry lines a quiet
 * or verbose log keeps. No test here uses in-place dispatch.
 */
#include "client/bridge/dispatcher.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <vector>

#include "client/bridge/page_script.h"

namespace morvel::cef {
namespace {

// A dispatcher over a real command thread whose log and reply sink record
// what they receive.
class dispatcher_fixture : public ::testing::Test {
 protected:
  struct sent_t {
    std::int64_t frame_id;
    std::string script;
  };

  // A non-verbose log: debug entry lines are dropped, so only error lines reach lines_.
  dispatcher_fixture()
      : app_log_(false),
        dispatcher_(funcs_, thread_, app_log_.log_func(),
                    [this](const page_call_t& call, const std::string& reply) {
                      std::lock_guard lock(mutex_);
                      sent_.push_back({call.frame_id, make_call_script(call.js_call_back_func, reply)});
                    }) {
    app_log_.add_sink([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      // Drop the time stamp: "[date time] [level] message\n" -> "[level] message".
      lines_.push_back(line.substr(line.find("] ") + 2, line.size() - line.find("] ") - 3));
    });
  }

  void call(const std::string& name, const std::string& param, const std::string& callback,
            std::int64_t frame = 7) {
    // Fields in page_call_t order: browser 1, the frame, command name, parameter, callback name.
    dispatcher_.dispatch({1, frame, name, param, callback});
  }

  void drain() {
    std::promise<void> done;
    thread_.post([&] { done.set_value(); });
    // Returns once every task posted earlier has run, since the command thread keeps posting
    // order.
    done.get_future().get();
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<sent_t> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

  func_map_t funcs_;
  logger::logger_t app_log_;
  command_thread_t thread_;
  dispatcher_t dispatcher_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<sent_t> sent_;
};

TEST_F(dispatcher_fixture, reply_runs_the_callback_in_the_calling_frame) {
  funcs_.add_func("query_hwinfo", [](const std::string&) { return std::string(); });
  funcs_.add_func("is_process_exist", [](const std::string&) { return std::string("1"); });
  call("query_hwinfo", "", "cb", 11);
  // A negative frame id comes back unchanged, as the full 64-bit value.
  call("is_process_exist", R"({"name":"x"})", "cb", -5);
  drain();
  const auto s = sent();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].frame_id, 11);
  // An empty reply still reaches the page, as an empty string literal.
  EXPECT_EQ(s[0].script, "cb(\"\")");
  EXPECT_EQ(s[1].frame_id, -5);
  EXPECT_EQ(s[1].script, "cb(\"1\")");
}

TEST_F(dispatcher_fixture, two_calls_are_answered_in_the_order_sent) {
  funcs_.add_func("slow", [](const std::string& p) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return "slow:" + p;
  });
  funcs_.add_func("fast", [](const std::string& p) { return "fast:" + p; });
  // Not in place, both calls go through the one worker, so the 50 ms sleep of slow delays fast's
  // reply instead of reordering it.
  call("slow", "1", "a");
  call("fast", "2", "b");
  drain();
  const auto s = sent();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].script, "a(\"slow:1\")");
  EXPECT_EQ(s[1].script, "b(\"fast:2\")");
}

TEST_F(dispatcher_fixture, unknown_or_empty_names_leave_no_trace) {
  // Registered under the empty name but unreachable: run() drops an empty name before any lookup.
  funcs_.add_func("", [](const std::string&) { return std::string("never"); });
  call("app_log", "x", "cb");
  call("", "x", "cb");
  call("Read_ini", "x", "cb");  // names are case-sensitive
  drain();
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(lines().empty());
}

TEST_F(dispatcher_fixture, empty_callback_runs_the_handler_and_drops_the_reply) {
  int runs = 0;
  funcs_.add_func("write_log", [&](const std::string&) {
    ++runs;
    return std::string("r");
  });
  call("write_log", "x", "");
  drain();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(sent().empty());
}

TEST_F(dispatcher_fixture, throwing_handler_is_logged_without_a_reply_and_the_thread_goes_on) {
  funcs_.add_func("bad", [](const std::string&) -> std::string { throw std::runtime_error("broken"); });
  funcs_.add_func("worse", [](const std::string&) -> std::string { throw 1; });
  funcs_.add_func("good", [](const std::string&) { return std::string("ok"); });
  call("bad", "", "cb");
  call("worse", "", "cb");
  call("good", "", "cb");
  drain();
  const auto s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].script, "cb(\"ok\")");
  const auto l = lines();
  // Only two lines: entry lines are at debug and the log is quiet, so just the two error lines
  // remain, none for good.
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0], "[error] command bad failed: broken");
  EXPECT_EQ(l[1], "[error] command worse failed: unknown error");
}

TEST_F(dispatcher_fixture, a_handler_may_look_up_commands_itself) {
  funcs_.add_func("inner", [](const std::string& p) { return "inner:" + p; });
  funcs_.add_func("outer", [this](const std::string& p) {
    js_func_t inner;
    // find_func is called while the outer handler runs; this works because the dispatcher's own
    // lookup released the mutex after copying the handler out.
    return funcs_.find_func("inner", inner) ? inner(p) : std::string("missing");
  });
  call("outer", "x", "cb");
  drain();
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].script, "cb(\"inner:x\")");
}

TEST(dispatcher, entry_lines_follow_the_wrapper_rules) {
  struct case_t {
    bool verbose;
    std::string name;
    std::vector<std::string> expected;
  };
  // Expected lines as entry_log_line builds them: a quiet log shows only pop_wnd's info line; a
  // verbose one also shows debug lines, is_process_exist in its bracketed form.
  const case_t cases[] = {
      {false, "pop_wnd", {"[info] pop_wnd({\"id\":1})"}},
      {false, "read_ini", {}},
      {false, "is_process_exist", {}},
      {true, "read_ini", {"[debug] read_ini({\"id\":1})"}},
      {true, "is_process_exist", {"[debug] [interface=is_process_exist][params={\"id\":1}]"}},
  };
  for (const auto& c : cases) {
    func_map_t funcs;
    funcs.add_func(c.name, [](const std::string&) { return std::string(); });
    logger::logger_t log(c.verbose);
    std::vector<std::string> lines;
    log.add_sink([&](const std::string& line) {
      // Same trimming as the fixture: drops the time stamp and the trailing newline.
      lines.push_back(line.substr(line.find("] ") + 2, line.size() - line.find("] ") - 3));
    });
    command_thread_t thread;
    // A null sink: the handler's reply is dropped and only the log is checked.
    dispatcher_t dispatcher(funcs, thread, log.log_func(), nullptr);
    dispatcher.dispatch({1, 1, c.name, R"({"id":1})", "cb"});
    std::promise<void> done;
    thread.post([&] { done.set_value(); });
    done.get_future().get();
    EXPECT_EQ(lines, c.expected) << c.name << " verbose=" << c.verbose;
  }
}

}  // namespace
}  // namespace morvel::cef
