// The facade's commands as pages reach them: through the command table, the
// real dispatcher and the command thread, on a temporary installation folder.
#include "client/bridge/page_script.h"
#include "client/services/base_api.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <set>

#include "client/bridge/dispatcher.h"
#include "client/services/command_table.h"
#include "client/services/local_data_file.h"
#include "client/services/reply.h"
#include "common/testing/files.h"

namespace morvel {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

using testing::read_file;
using testing::write_file;

// A started client without windows: facade, command table, command thread and
// dispatcher. Replies come back decoded from the script the page would run.
class client_t {
 public:
  // mutex_ and the recorded lists are declared before app_log_, so they exist before any logging
  // runs. funcs_ and thread_ come before dispatcher_, which is built with them.
  explicit client_t(const fs::path& base)
      : app_log_([this](logger::level_t level, const std::string& message) {
          std::lock_guard lock(mutex_);
          app_lines_.push_back(std::string(logger::level_name(level)) + " " + message);
        }),
        timing_(logger::null_log()),
        api_(app_log_, timing_, options(base)),
        dispatcher_(funcs_, thread_, app_log_, [this](const cef::page_call_t& call, const std::string& reply) {
          std::lock_guard lock(mutex_);
          scripts_.push_back(cef::make_call_script(call.js_call_back_func, reply));
        }) {
    // The timing task starts, then init loads the stored data, then only the facade's commands are
    // registered, because the shell and streaming handlers are left empty.
    timing_.start();
    api_.init();
    register_commands(funcs_, {&api_, {}});
  }

  // Points the facade at the fixture's folder. With no settings given, it uses
  // base/config/config.ini and keeps its data under base/config/.
  base_api_t::options_t options(const fs::path& base) {
    base_api_t::options_t o;
    o.base_dir = base.string() + "/";
    // Records the flags instead of powering off, and reports failure.
    o.exit_windows = [this](std::uint32_t flags) {
      std::lock_guard lock(mutex_);
      power_calls_.push_back(flags);
      return false;
    };
    return o;
  }

  ~client_t() {
    // The command thread is stopped first, so no command runs while the rest is torn down.
    thread_.stop();
    timing_.stop();
  }

  // Sends the call and waits for the command thread to have handled it.
  std::optional<std::string> call(const std::string& name, const std::string& param) {
    // Counting the scripts before the call tells a new reply from older ones; a call that produced
    // no script gives nullopt.
    const std::size_t before = scripts().size();
    // "cb" is the callback name that decode expects and strips off.
    dispatcher_.dispatch({1, 1, name, param, "cb"});
    drain();
    const auto all = scripts();
    if (all.size() == before) return std::nullopt;
    return decode(all.back());
  }

  void drain() {
    std::promise<void> done;
    // Relies on the command thread taking posted tasks in order: when this one runs, every call
    // dispatched before it has been handled.
    thread_.post([&] { done.set_value(); });
    done.get_future().get();
  }

  // cb("<literal>") -> the text; the literal is valid JSON.
  static std::string decode(const std::string& script) {
    EXPECT_EQ(script.rfind("cb(", 0), 0u);
    Json::Value text;
    // For cb("x") of size 7, substr(3, 3) keeps "x", the literal between the parentheses, which is
    // parsed as JSON to get the text back.
    EXPECT_TRUE(parse_json(script.substr(3, script.size() - 4), text)) << script;
    return text.asString();
  }

  // Copies under the lock, so callers get a snapshot while the command thread may still append.
  std::vector<std::string> scripts() {
    std::lock_guard lock(mutex_);
    return scripts_;
  }
  std::vector<std::string> app_lines() {
    std::lock_guard lock(mutex_);
    return app_lines_;
  }
  std::vector<std::uint32_t> power_calls() {
    std::lock_guard lock(mutex_);
    return power_calls_;
  }

  base_api_t& api() { return api_; }
  cef::dispatcher_t& dispatcher() { return dispatcher_; }

 private:
  // Guards the three recorded lists, which the command thread and the test's own thread both
  // touch.
  std::mutex mutex_;
  std::vector<std::string> app_lines_;
  std::vector<std::string> scripts_;
  std::vector<std::uint32_t> power_calls_;
  logger::log_func_t app_log_;
  task::timing_task_t timing_;
  // Declared before funcs_, thread_ and dispatcher_, so it is built before them and destroyed
  // after them.
  base_api_t api_;
  cef::func_map_t funcs_;
  cef::command_thread_t thread_;
  cef::dispatcher_t dispatcher_;
};

class base_api_fixture : public ::testing::Test {
 protected:
  // The process id in the folder name keeps test processes running at the same time apart, and
  // leftovers from an earlier run are removed first.
  base_api_fixture() : base_(fs::temp_directory_path() / ("base-api-" + std::to_string(::getpid()))) {
    fs::remove_all(base_);
    fs::create_directories(base_);
  }
  // Each test's files are removed along with the fixture.
  ~base_api_fixture() override { fs::remove_all(base_); }

  fs::path file(const std::string& relative) const { return base_ / relative; }

  fs::path base_;
};

// Builds the local date as YYYYMMDD, matching the name of the web log's daily file.
std::string today() {
  char date[16];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(date, sizeof date, "%Y%m%d", &local);
  return date;
}

// The success reply with empty data and message, as reply(0, "", "") renders it.
constexpr const char* ok_reply = R"({"code":0,"data":"","msg":""})";

// The table is the one list of page commands (tests and the page kit's type
// check read it from there): each name once, nothing bound without its
// component, and every row bound once the facade, the shell and the streaming
// control are there, in table order.
TEST_F(base_api_fixture, table_names_each_command_once_and_binds_every_row) {
  // With no components, every entry must be a name only; a bound entry here would be a handler
  // without its owner.
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const auto& entry : command_table({})) {
    EXPECT_TRUE(seen.insert(entry.name).second) << entry.name << " listed twice";
    EXPECT_FALSE(entry.func) << entry.name << " bound without its component";
    names.push_back(entry.name);
  }
  EXPECT_FALSE(names.empty());
  // Every name also gets a shell and a streaming handler, so whichever component a row needs is
  // present and every row must be bound.
  client_t client(base_);
  command_deps_t deps{&client.api(), {}};
  for (const auto& name : names) {
    deps.shell[name] = [](const std::string&) { return std::string(); };
    deps.streaming[name] = [](const std::string&) { return std::string(); };
  }
  cef::func_map_t funcs;
  // register_commands returns the names it bound, in table order.
  EXPECT_EQ(register_commands(funcs, deps), names);
}

TEST_F(base_api_fixture, registers_the_storage_power_and_cache_commands_in_table_order) {
  client_t client(base_);
  cef::func_map_t funcs;
  // Only the facade is given, so just its rows appear; the rows of the shell and of the streaming
  // control stay unbound.
  EXPECT_EQ(register_commands(funcs, {&client.api(), {}}),
            (std::vector<std::string>{"open_default_browser", "run_process", "run_game", "create_desk_shortcut",
                                      "download_file", "create_desk_image", "query_process", "query_system_info",
                                      "query_jf_netbar_info", "query_ygx_netbar_info", "query_index_url",
                                      "query_netbar_info", "kill_progress", "app_path", "query_computer_info",
                                      "read_cache_data", "write_cache_data", "clear_cache_data", "pc_shutdown",
                                      "pc_reboot", "query_hwinfo", "is_process_exist", "is_file_exist",
                                      "query_hero_location", "write_to_local", "read_from_local", "write_file",
                                      "read_file", "remove_file", "query_process_params", "ping", "s_ping",
                                      "read_ini", "write_ini", "get_sys_resolution_ratio", "write_log"}));
}

TEST(command_table, shell_handlers_take_their_places_in_table_order) {
  command_deps_t deps;
  // Only shell handlers are given. Their names come back in table order, not in the order they
  // were added.
  for (const char* name : {"vantor_window", "to_browser", "pop_wnd", "lock_screen"}) {
    deps.shell[name] = [name](const std::string& p) { return std::string(name) + ":" + p; };
  }
  cef::func_map_t funcs;
  EXPECT_EQ(register_commands(funcs, deps),
            (std::vector<std::string>{"pop_wnd", "to_browser", "lock_screen", "vantor_window"}));
  cef::js_func_t to_browser;
  ASSERT_TRUE(funcs.find_func("to_browser", to_browser));
  // The registered function is the handler itself and receives the page's parameter as it is.
  EXPECT_EQ(to_browser("x"), "to_browser:x");
}

TEST_F(base_api_fixture, key_value_store_answers_exactly_and_persists_in_its_file_format) {
  {
    client_t client(base_);
    // A key never written reads as success with an empty val.
    EXPECT_EQ(client.call("read_file", R"({"key":"never"})"), R"({"code":0,"data":{"key":"never","val":""},"msg":""})");
    EXPECT_EQ(client.call("write_file", R"({"key":"b","val":"2"})"), ok_reply);
    // Quotes, a newline and a backslash survive the round trip unchanged.
    EXPECT_EQ(client.call("write_file", R"({"key":"a","val":"it's \"1\"\n\\"})"), ok_reply);
    // A number val is accepted; the entry is removed again before the file is checked.
    EXPECT_EQ(client.call("write_file", R"({"key":"n","val":5})"), ok_reply);
    EXPECT_EQ(client.call("read_file", R"({"key":"a"})"),
              R"({"code":0,"data":{"key":"a","val":"it's \"1\"\n\\"},"msg":""})");
    EXPECT_EQ(client.call("remove_file", R"({"key":"n"})"), ok_reply);
    // The bytes expected after n is removed hold only a and b, with a first.
    EXPECT_EQ(read_file(file("config/local_data.dat")),
              "\x02\0\0\0"s "\x01\0\0\0"s "a" "\x0a\0\0\0"s "it's \"1\"\n\\" "\x01\0\0\0"s "b" "\x01\0\0\0"s "2");
    // Removing a key that is not there still answers success.
    EXPECT_EQ(client.call("remove_file", R"({"key":"missing"})"), ok_reply);
  }
  // The next run reads what this one wrote.
  client_t next(base_);
  EXPECT_EQ(next.call("read_file", R"({"key":"b"})"), R"({"code":0,"data":{"key":"b","val":"2"},"msg":""})");
  // A clean load writes no load error to the application log.
  for (const auto& line : next.app_lines()) EXPECT_NE(line, "error load local_data_dat.dat error");
}

TEST_F(base_api_fixture, a_cut_data_file_loads_the_entries_before_the_cut_and_logs_the_error) {
  // Cutting two bytes from the end leaves k3's entry incomplete, while k1 and k2 stay whole.
  const std::string whole = encode_local_data({{"k1", "one"}, {"k2", "two"}, {"k3", "three"}});
  write_file(file("config/local_data.dat"), whole.substr(0, whole.size() - 2));
  client_t client(base_);
  // k2 is loaded and k3 reads as empty; the error line is in the application log, yet the client
  // keeps answering.
  EXPECT_EQ(client.call("read_file", R"({"key":"k2"})"), R"({"code":0,"data":{"key":"k2","val":"two"},"msg":""})");
  EXPECT_EQ(client.call("read_file", R"({"key":"k3"})"), R"({"code":0,"data":{"key":"k3","val":""},"msg":""})");
  const auto lines = client.app_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "error load local_data_dat.dat error"), lines.end());
}

TEST_F(base_api_fixture, whole_text_store_keeps_bytes_exactly) {
  client_t client(base_);
  // With no local.data yet, the direct call and the command both answer empty, and the command
  // ignores its parameter.
  EXPECT_EQ(client.api().read_from_local(), "");
  EXPECT_EQ(client.call("read_from_local", "ignored"), "");
  // A NUL, bytes that are not UTF-8, quotes and a backslash: the stored file must hold exactly
  // these bytes.
  const std::string text = "a\0b\xff\xfe 'x' \"y\" \\ \n"s;
  EXPECT_EQ(client.call("write_to_local", text), "");
  EXPECT_EQ(read_file(file("config/local.data")), text);
  EXPECT_EQ(client.api().read_from_local(), text);
  // An empty write leaves an empty file in place rather than removing it.
  EXPECT_EQ(client.call("write_to_local", ""), "");
  EXPECT_TRUE(fs::exists(file("config/local.data")));
  EXPECT_EQ(fs::file_size(file("config/local.data")), 0u);
}

TEST_F(base_api_fixture, ini_commands_read_and_write_the_client_ini) {
  client_t client(base_);
  // A key that is not set reads as an empty val with success.
  EXPECT_EQ(client.call("read_ini", R"({"section":"web","key":"enable_f5"})"),
            R"({"code":0,"data":{"key":"enable_f5","val":""},"msg":""})");
  EXPECT_EQ(client.call("write_ini", R"({"section":"web","key":"enable_f5","v":"on"})"), ok_reply);
  // Section and key match regardless of case, and the key is echoed as it was sent.
  EXPECT_EQ(client.call("read_ini", R"({"section":"WEB","key":"Enable_F5"})"),
            R"({"code":0,"data":{"key":"Enable_F5","val":"on"},"msg":""})");
  // The value is taken from "v" only.
  EXPECT_EQ(client.call("write_ini", R"({"section":"web","key":"enable_f5","val":"x"})"), ok_reply);
  // The write without "v" stored an empty value over "on", as this read shows.
  EXPECT_EQ(client.call("read_ini", R"({"section":"web","key":"enable_f5"})"),
            R"({"code":0,"data":{"key":"enable_f5","val":""},"msg":""})");
  // Values come back whole: origin lists and keys outgrow 255 characters.
  const std::string longer(3000, 'z');
  EXPECT_EQ(client.call("write_ini", R"({"section":"s","key":"long","v":")" + longer + "\"}"), ok_reply);
  EXPECT_EQ(client.call("read_ini", R"({"section":"s","key":"long"})"),
            R"({"code":0,"data":{"key":"long","val":")" + longer + "\"},\"msg\":\"\"}");
  // Names that would break the file's line structure are refused.
  const std::string before = read_file(file("config/config.ini"));
  EXPECT_EQ(client.call("write_ini", R"({"section":"s","key":"a\nb","v":"1"})"),
            R"({"code":-1,"data":"write ini fail","msg":"write ini fail"})");
  // The refused write leaves the file byte for byte as it was.
  EXPECT_EQ(read_file(file("config/config.ini")), before);
}

// read_ini answers on the main loop: a FIFO (or anything but a file) where
// the settings belong must not hold it, nor the command thread on a write.
TEST_F(base_api_fixture, ini_commands_answer_with_a_fifo_in_place_of_the_settings) {
  // The settings are loaded while config.ini is a regular file, and only then does a FIFO take its
  // place.
  write_file(file("config/config.ini"), "[web]\nenable_f5=on\n");
  client_t client(base_);
  fs::remove(file("config/config.ini"));
  ASSERT_EQ(::mkfifo(file("config/config.ini").c_str(), 0600), 0);
  // The read answers from the settings already held in memory.
  EXPECT_EQ(client.call("read_ini", R"({"section":"web","key":"enable_f5"})"),
            R"({"code":0,"data":{"key":"enable_f5","val":"on"},"msg":""})");
  // The write fails instead of waiting on the FIFO, and the next read shows the command thread
  // still answers.
  EXPECT_EQ(client.call("write_ini", R"({"section":"web","key":"enable_f5","v":"off"})"),
            R"({"code":-1,"data":"write ini fail","msg":"write ini fail"})");
  EXPECT_TRUE(client.call("read_ini", R"({"section":"web","key":"enable_f5"})").has_value()) << "still answering";
  fs::remove(file("config/config.ini"));
}

TEST_F(base_api_fixture, write_ini_refuses_the_settings_that_grant_trust_or_choose_the_channel) {
  client_t client(base_);
  // The ini is written after the client starts; the refused writes below must leave this exact
  // content untouched.
  write_file(file("config/config.ini"),
              "[web]\ntrusted_origins=http://a.test\ncors_origins=\n[update]\nserver=https://u.test\n"
              "[config]\nurl=http://127.0.0.1:9980/html/index.html\n");
  const std::string before = read_file(file("config/config.ini"));
  const std::string fail = R"({"code":-1,"data":"write ini fail","msg":"write ini fail"})";
  // Changing the case of section or key, or adding whitespace around them, does not get a
  // protected setting through.
  for (const char* param : {R"({"section":"web","key":"trusted_origins","v":"http://evil.test"})",
                            R"({"section":"WEB","key":"Trusted_Origins","v":"http://evil.test"})",
                            R"({"section":" web\t","key":" trusted_origins ","v":"http://evil.test"})",
                            R"({"section":"web","key":"cors_origins","v":"http://evil.test"})",
                            R"({"section":"Web","key":"CORS_ORIGINS","v":"http://evil.test"})",
                            R"({"section":"update","key":"server","v":"http://evil.test"})",
                            R"({"section":"UPDATE","key":"Server ","v":"http://evil.test"})",
                            R"({"section":"config","key":"URL","v":"http://evil.test/"})",
                            // another manifest address, with no recorded version to check against
                            R"({"section":"config","key":"mode","v":"nb"})",
                            R"({"section":"web","key":"debug","v":"on"})",
                            R"({"section":"update","key":"public_key","v":"AAAA"})",
                            // an injected script shortening retention to erase the logs
                            R"({"section":"log","key":"keep_days","v":"1"})",
                            R"({"section":"LOG","key":"Max_Size_MB","v":"0"})",
                            R"({"section":"log","key":"max_dumps","v":"1"})"}) {
    EXPECT_EQ(client.call("write_ini", param), fail) << param;
  }
  EXPECT_EQ(read_file(file("config/config.ini")), before);
  // Neighbours of those keys stay writable.
  EXPECT_EQ(client.call("write_ini", R"({"section":"web","key":"wnd_pop","v":"on"})"), ok_reply);
  EXPECT_EQ(client.call("write_ini", R"({"section":"config","key":"server","v":"x"})"), ok_reply);
  EXPECT_EQ(client.call("write_ini", R"({"section":"config","key":"gid","v":"B7"})"), ok_reply);
  EXPECT_EQ(client.call("write_ini", R"({"section":"log","key":"level","v":"1"})"), ok_reply);
}

TEST_F(base_api_fixture, is_file_exist_finds_files_and_folders) {
  client_t client(base_);
  write_file(file("f.txt"), "x");
  const std::string missing = R"({"code":-1,"data":"not exist","msg":""})";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"file_path":")" + file("f.txt").string() + "\"}", ok_reply},
      {R"({"file_path":")" + base_.string() + "\"}", ok_reply},
      {R"({"file_path":")" + file("nope").string() + "\"}", missing},
      {R"({"file_path":""})", missing},
      {R"({})", missing},
      {R"({"file_path":")" + file("f.txt").string() + "\\u0000x\"}", missing},
  };
  for (const auto& [param, expected] : cases) EXPECT_EQ(client.call("is_file_exist", param), expected) << param;
}

TEST_F(base_api_fixture, write_log_lands_in_the_web_log_whatever_the_verbose_flag) {
  {
    client_t client(base_);
    EXPECT_EQ(client.call("write_log", "page says 'hi'"), ok_reply);
  }
  // The client's scope has ended before the log is read, and the info line is there even at the
  // default level.
  const std::string log = read_file(file("log/web-" + today() + ".log"));
  EXPECT_NE(log.find("[info] page says 'hi'"), std::string::npos) << log;
}

TEST_F(base_api_fixture, flush_logs_puts_buffered_web_log_lines_on_disk_while_running) {
  client_t client(base_);
  EXPECT_EQ(client.call("write_log", "before the process ends"), ok_reply);
  // flush_logs writes the buffered line while the client still runs, so the file shows it without
  // a shutdown.
  client.api().flush_logs();
  const std::string log = read_file(file("log/web-" + today() + ".log"));
  EXPECT_NE(log.find("[info] before the process ends"), std::string::npos) << log;
}

TEST_F(base_api_fixture, web_log_keeps_debug_lines_only_when_its_own_flag_is_on) {
  for (const std::string level : {"0", "1"}) {
    // Each round starts from an empty folder, so the ini holds only its level and the log file
    // holds only that round's lines.
    fs::remove_all(base_);
    write_file(file("config/config.ini"), "[log]\nlevel=" + level + "\n");
    {
      client_t client(base_);
      client.api().web_log()(logger::level_t::debug, "detail " + level);
      client.api().web_log()(logger::level_t::notice, "notice " + level);
    }
    const std::string log = read_file(file("log/web-" + today() + ".log"));
    EXPECT_NE(log.find("[notice] notice " + level), std::string::npos) << log;
    // Debug lines are kept only at level 1, while notice lines are kept at both levels.
    EXPECT_EQ(log.find("[debug] detail " + level) != std::string::npos, level == "1") << log;
  }
}

TEST_F(base_api_fixture, cache_commands_keep_values_per_key_in_memory_only) {
  {
    client_t client(base_);
    // Values pile up under their type in the order they were written.
    EXPECT_EQ(client.call("write_cache_data", R"({"type":"a","value":1})"), "");
    EXPECT_EQ(client.call("write_cache_data", R"({"type":"a","value":{"x":2}})"), "");
    // A write with no value stores null, so b reads as [null].
    EXPECT_EQ(client.call("write_cache_data", R"({"type":"b"})"), "");
    EXPECT_EQ(client.call("read_cache_data", "a"), R"({"code":0,"data":[1,{"x":2}],"msg":""})");
    EXPECT_EQ(client.call("read_cache_data", "b"), R"({"code":0,"data":[null],"msg":""})");
    // A type that was never written answers null, not an empty list.
    EXPECT_EQ(client.call("read_cache_data", "never"), R"({"code":0,"data":null,"msg":""})");
    // Clearing removes the type entirely, so it reads as null again.
    EXPECT_EQ(client.call("clear_cache_data", "a"), "");
    EXPECT_EQ(client.call("read_cache_data", "a"), R"({"code":0,"data":null,"msg":""})");
  }
  client_t restarted(base_);
  // A restarted client starts with an empty cache.
  EXPECT_EQ(restarted.call("read_cache_data", "b"), R"({"code":0,"data":null,"msg":""})");
}

TEST_F(base_api_fixture, power_commands_ask_for_shutdown_and_restart_and_answer_empty) {
  client_t client(base_);
  // Both commands answer empty, and the recorded flags show that shutdown passed 1 and reboot
  // passed 2.
  EXPECT_EQ(client.call("pc_shutdown", "x"), "");
  EXPECT_EQ(client.call("pc_reboot", ""), "");
  EXPECT_EQ(client.power_calls(), (std::vector<std::uint32_t>{1, 2}));
}

TEST_F(base_api_fixture, facade_state_lanes_and_current_process) {
  client_t client(base_);
  auto& api = client.api();
  // family_ver is fixed, and the current process starts as the client's own name.
  EXPECT_EQ(api.family_ver(), "8.8.8.8");
  EXPECT_EQ(api.current_process(), "orbin_cli");
  // Empty params store nothing, so no parameters are found for the name yet.
  api.set_current_process("orbin_cli", "");
  std::string params;
  EXPECT_FALSE(api.process_params("orbin_cli", params));
  // Non-empty params are stored under the name and read back.
  api.set_current_process("orbin_cli", "--update 42");
  EXPECT_TRUE(api.process_params("orbin_cli", params));
  EXPECT_EQ(params, "--update 42");
  // Lane tasks run only after start_lanes. done is set by the task queued after the first, so
  // order already holds "page" when the wait ends.
  api.start_lanes();
  std::vector<std::string> order;
  std::promise<void> done;
  api.page_lane().push([&] { order.push_back("page"); });
  api.page_lane().push([&] { done.set_value(); });
  done.get_future().get();
  EXPECT_EQ(order, std::vector<std::string>{"page"});
  // The pool runs a task and hands back its result through a future.
  EXPECT_EQ(api.pool().commit([] { return 7; }).get(), 7);
  api.stop_lanes();  // idle lanes wake and end
}

// Every command against bad parameters: the failure reply, no change of
// stored state, and a command thread that keeps answering.
TEST_F(base_api_fixture, bad_parameters_get_failure_replies_and_change_nothing) {
  client_t client(base_);
  // A stored entry, an ini value and a cache value that none of the bad inputs may change.
  ASSERT_EQ(client.call("write_file", R"({"key":"keep","val":"1"})"), ok_reply);
  ASSERT_EQ(client.call("write_ini", R"({"section":"s","key":"keep","v":"1"})"), ok_reply);
  ASSERT_EQ(client.call("write_cache_data", R"({"type":"keep","value":1})"), "");
  const std::string data_before = read_file(file("config/local_data.dat"));
  const std::string ini_before = read_file(file("config/config.ini"));

  const std::string parse_fail = R"({"code":-1,"data":"parse json exception","msg":"parse json fail"})";
  const std::string cache_absent = R"({"code":0,"data":null,"msg":""})";
  struct input_t {
    std::string label;
    std::string param;
    bool is_json;  // parses, but has the wrong shape or field types
  };
  // The inputs run from text that does not parse, through huge and deeply nested input, to valid
  // JSON of the wrong shape.
  const input_t inputs[] = {
      {"no parameter", {}, false},
      {"empty", "", false},
      {"not JSON", "{key:", false},
      {"trailing text", R"({"key":"keep","val":"2"} x)", false},
      {"invalid UTF-8", "\xff\xfe{\"key\":", false},
      {"10 MiB", std::string(10 * 1024 * 1024, 'x'), false},
      {"10 MiB nesting", std::string(10 * 1024 * 1024, '['), false},
      {"array", R"(["keep","2"])", true},
      {"number", "5", true},
      {"string", R"("keep")", true},
      {"null", "null", true},
      {"wrong field types",
       R"({"key":{"k":1},"val":["2"],"section":[],"v":{},"file_path":{},"type":["keep"],"value":2})", true},
  };
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.label);
    // Each key/value command fails with its own message. For text that did not parse the data is
    // empty; for parsed JSON it may carry the exception text.
    const auto expect_fail = [&](const std::string& command, const std::string& msg) {
      const auto got = client.call(command, in.param);
      ASSERT_TRUE(got.has_value()) << command;
      Json::Value reply;
      ASSERT_TRUE(parse_json(*got, reply)) << command;
      EXPECT_EQ(reply["code"].asInt(), -1) << command;
      EXPECT_EQ(reply["msg"].asString(), msg) << command;
      if (!in.is_json) {
        EXPECT_EQ(reply["data"].asString(), "") << command;
      }
    };
    expect_fail("write_file", "write file fail");
    expect_fail("read_file", "read file fail");
    expect_fail("remove_file", "remove file fail");
    // The ini and file commands answer the same parse failure for every input, whether it parsed
    // or not.
    EXPECT_EQ(client.call("read_ini", in.param), parse_fail);
    EXPECT_EQ(client.call("write_ini", in.param), parse_fail);
    EXPECT_EQ(client.call("is_file_exist", in.param), parse_fail);
    // The cache commands never fail visibly: a bad write is dropped, and read and clear take the
    // raw text as the key, which matches nothing stored.
    EXPECT_EQ(client.call("write_cache_data", in.param), "");
    EXPECT_EQ(client.call("read_cache_data", in.param), cache_absent);
    EXPECT_EQ(client.call("clear_cache_data", in.param), "");
    // An array parses, so the failure data is field_text's message saying why it was refused.
    if (in.label == "array") {
      EXPECT_EQ(client.call("write_file", in.param),
                R"({"code":-1,"data":"parameter is not a JSON object","msg":"write file fail"})");
    }
  }
  // Neither file changed, and the values stored before the bad inputs are intact.
  EXPECT_EQ(read_file(file("config/local_data.dat")), data_before);
  EXPECT_EQ(read_file(file("config/config.ini")), ini_before);
  EXPECT_EQ(client.call("read_file", R"({"key":"keep"})"), R"({"code":0,"data":{"key":"keep","val":"1"},"msg":""})");
  EXPECT_EQ(client.call("read_cache_data", "keep"), R"({"code":0,"data":[1],"msg":""})");
  // Texts that are not parsed are stored as given, also when huge.
  const std::string huge(10 * 1024 * 1024, 'y');
  EXPECT_EQ(client.call("write_to_local", huge), "");
  EXPECT_EQ(client.api().read_from_local(), huge);
  EXPECT_EQ(client.call("write_log", huge.substr(0, 1000)), ok_reply);
}

TEST_F(base_api_fixture, a_read_right_after_a_write_sees_it) {
  client_t client(base_);
  // Two calls are dispatched back to back with a single drain. The read must see the write, so the
  // commands are handled in the order sent.
  client.dispatcher().dispatch({1, 1, "write_file", R"({"key":"k","val":"v"})", "cb"});
  client.dispatcher().dispatch({1, 1, "read_file", R"({"key":"k"})", "cb"});
  client.drain();
  const auto scripts = client.scripts();
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(client_t::decode(scripts[0]), ok_reply);
  EXPECT_EQ(client_t::decode(scripts[1]), R"({"code":0,"data":{"key":"k","val":"v"},"msg":""})");
}

}  // namespace
}  // namespace morvel
