// A client without windows for tests: the facade behind the real command
// table, command thread and dispatcher. A call returns the text the page's
// callback receives.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/bridge/page_script.h"
#include "client/bridge/dispatcher.h"
#include "client/bridge/json_text.h"
#include "client/services/base_api.h"
#include "client/services/command_table.h"
#include "common/task/timing_task.h"

namespace morvel::testing {

class page_client_t {
 public:
  // Members are built in declaration order. So mutex_ and both vectors exist before app_log_ and
  // the reply callback can touch them, and app_log_ and timing_ exist before api_ is given them.
  explicit page_client_t(base_api_t::options_t options)
      : app_log_([this](logger::level_t level, const std::string& message) {
          std::lock_guard lock(mutex_);
          app_lines_.push_back(std::string(logger::level_name(level)) + " " + message);
        }),
        timing_(logger::null_log()),
        api_(app_log_, timing_, std::move(options)),
        dispatcher_(funcs_, thread_, app_log_, [this](const cef::page_call_t& call, const std::string& reply) {
          std::lock_guard lock(mutex_);
          scripts_.push_back(cef::make_call_script(call.js_call_back_func, reply));
        }) {
    timing_.start();
    api_.init();
    register_commands(funcs_, {&api_, {}});
  }

  // Stops the command thread and then timing_ explicitly; the members are destroyed afterwards in
  // reverse declaration order, dispatcher_ first.
  ~page_client_t() {
    thread_.stop();
    timing_.stop();
  }

  // The text handed to the page's callback; none when the page got nothing.
  std::optional<std::string> call(const std::string& name, const std::string& param) {
    // Scripts are counted before dispatch, so only a script added by this call is taken as its
    // reply.
    std::size_t before;
    {
      std::lock_guard lock(mutex_);
      before = scripts_.size();
    }
    // The callback name "cb" is the prefix the check below expects on the reply script.
    dispatcher_.dispatch({1, 1, name, param, "cb"});
    std::promise<void> done;
    // Blocks until a marker posted to the command thread after the dispatch has run, and only then
    // reads scripts_.
    thread_.post([&] { done.set_value(); });
    done.get_future().get();
    std::lock_guard lock(mutex_);
    if (scripts_.size() == before) return std::nullopt;
    const std::string& script = scripts_.back();
    EXPECT_EQ(script.rfind("cb(", 0), 0u) << script;
    Json::Value text;
    // Strips "cb(" and the closing parenthesis and parses what is left as a JSON string. For
    // cb("ok"), size 8, substr(3, 4) gives "ok" with its quotes, and asString then returns ok.
    EXPECT_TRUE(parse_json(script.substr(3, script.size() - 4), text)) << script;
    return text.asString();
  }

  // The reply parsed as a page's JSON.parse would.
  Json::Value call_json(const std::string& name, const std::string& param) {
    Json::Value value;
    const auto text = call(name, param);
    // With no reply, or text that is not JSON, the expectation fails and a null value is returned.
    EXPECT_TRUE(text && parse_json(*text, value)) << name << " -> " << text.value_or("(nothing)");
    return value;
  }

  std::vector<std::string> app_lines() {
    std::lock_guard lock(mutex_);
    return app_lines_;
  }

  base_api_t& api() { return api_; }

 private:
  std::mutex mutex_;
  std::vector<std::string> app_lines_;
  std::vector<std::string> scripts_;
  logger::log_func_t app_log_;
  task::timing_task_t timing_;
  base_api_t api_;
  cef::func_map_t funcs_;
  cef::command_thread_t thread_;
  cef::dispatcher_t dispatcher_;
};

}  // namespace morvel::testing
