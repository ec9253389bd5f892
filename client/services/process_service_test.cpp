// Process and game commands with real programs: copies of the argv recorder
// started, listed and ended through the real dispatcher.
#include "client/services/process_service.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "client/services/reply.h"
#include "client/services/testing/page_client.h"
#include "client/services/testing/recorder.h"

namespace morvel {
namespace {

using namespace morvel::testing;
using namespace std::string_literals;

// The reply a command gives on success with empty data and message.
const std::string ok = R"({"code":0,"data":"","msg":""})";

// Builds a run_process parameter as compact JSON; is_restart is written as a true boolean, which
// field_flag takes as it is.
std::string run_param(const std::string& path, const std::string& params, bool restart = false) {
  Json::Value p(Json::objectValue);
  p["path"] = path;
  p["params"] = params;
  p["is_restart"] = restart;
  return write_compact(p);
}

// Gives each test a temporary installation folder and a page client built on it. When the test
// ends it ends every program name listed in started_, so copies do not outlive their test.
class process_commands : public ::testing::Test {
 protected:
  process_commands() : client_(options()) {}
  ~process_commands() override {
    for (const auto& n : started_) end_all(n);
  }
  base_api_t::options_t options() {
    // base_dir ends in '/' as process_service_t expects. exit_windows is stubbed to refuse. The
    // game menu lives under menu/, so a run_game test can install it or leave it out.
    base_api_t::options_t o;
    o.base_dir = dir_.str() + "/";
    o.exit_windows = [](std::uint32_t) { return false; };
    o.game_menu_program = (dir_.path() / "menu" / "pelmormenu64").string();
    return o;
  }
  // A recorder copy under a fresh unique name, ended when the test ends.
  fs::path program(const std::string& stem, const fs::path& folder) {
    // The name is recorded before installing, so the destructor ends its copies even if a later
    // assertion fails.
    const std::string name = unique_name(stem);
    started_.push_back(name);
    return install_recorder(folder, name);
  }

  temp_dir_t dir_{"proc"};
  page_client_t client_;
  std::vector<std::string> started_;
};

TEST_F(process_commands, run_process_hands_exact_arguments_to_the_program_in_its_folder) {
  // A folder whose name a shell would misread in every way.
  const fs::path folder = dir_.path() / "a b'c\"d $x;&|(e)";
  struct case_t {
    std::string params;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {R"({"ver":"1.0"})", {R"({"ver":"1.0"})"}},             // quotes escaped so the JSON arrives whole
      {"a \"b c\" $HOME;ls `id` >x", {"a", "b c", "$HOME;ls", "`id`", ">x"}},  // words, nothing expanded
      {"{\"a\":1}", {"{a:1}"}},                                 // without "ver" the text goes unchanged
      {"version\nline \"q\"", {"versionline", "\"q\""}},        // "ver": line feed removed, quotes kept
      {"中文 参数", {"中文", "参数"}},
  };
  // Each case installs a fresh copy, so every case gets its own argument record.
  for (const auto& c : cases) {
    const fs::path exe = program("rec", folder);
    EXPECT_EQ(client_.call("run_process", run_param(exe.string(), c.params)), ok) << c.params;
    // The copy writes its argv, working folder and environment to <name>.args beside itself.
    const auto rec = wait_record(folder / (exe.filename().string() + ".args"));
    ASSERT_TRUE(rec) << c.params;
    EXPECT_EQ(rec->cwd, folder.string());
    // argv[0] is the full program path, followed by the words the params text splits into.
    std::vector<std::string> want{exe.string()};
    want.insert(want.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(rec->argv, want) << c.params;
    // The parameters are kept, as received, for query_process_params.
    const auto stored = client_.call("query_process_params", exe.filename().string());
    // Only the ver case stores valid JSON. Params without '{' are empty or not JSON, so the lookup
    // gives the failure reply. The {"a":1} case is left unchecked here.
    if (c.params == R"({"ver":"1.0"})") {
      EXPECT_EQ(stored, R"({"code":0,"data":{"ver":"1.0"},"msg":""})");
    } else if (c.params.empty() || c.params.find('{') == std::string::npos) {
      EXPECT_EQ(stored, R"({"code":-1,"data":"","msg":""})") << c.params;  // none, or not JSON
    }
  }
}

TEST_F(process_commands, relative_program_paths_resolve_against_the_installation_folder) {
  // The current folder holds decoys at the same relative places.
  temp_dir_t elsewhere("cwd");
  // The test changes the process-wide current folder and PATH and sets both back at its end.
  const fs::path old_cwd = fs::current_path();
  fs::current_path(elsewhere.path());
  const fs::path install = dir_.path();
  const fs::path on_path = dir_.path() / "on_path";
  // getenv may return null, so an unset PATH is kept as empty text.
  const std::string old_path = ::getenv("PATH") ? ::getenv("PATH") : "";
  ::setenv("PATH", (on_path.string() + ":" + old_path).c_str(), 1);
  struct case_t {
    std::string path;  // '@' stands for the program's name
    fs::path folder;   // where the started copy lies
  } cases[] = {
      {"bin/@", install / "bin"},
      {"bin\\sub\\@", install / "bin" / "sub"},  // the other separator names the same place
      {"@", install},                        // a bare name: installed here first
      {"@", on_path},                        // then through PATH
  };
  // The two bare-name cases differ only in where the copy lies. A copy in the installation folder
  // is taken first; otherwise the on_path folder, put first in PATH, supplies it.
  for (const auto& c : cases) {
    const std::string name = unique_name("rel");
    started_.push_back(name);
    install_recorder(c.folder, name);
    std::string path = c.path;
    path.replace(path.find('@'), 1, name);
    std::string decoy = path;
    std::replace(decoy.begin(), decoy.end(), '\\', '/');
    // A decoy copy sits at the same relative place under the current folder. A path resolved
    // against the current folder would start the decoy, and the record would turn up in the wrong
    // folder.
    install_recorder((elsewhere.path() / decoy).parent_path(), name);
    EXPECT_EQ(client_.call("run_process", run_param(path, "x")), ok) << path;
    const auto rec = wait_record(c.folder / (name + ".args"));
    ASSERT_TRUE(rec) << path;
    // A cwd equal to the program's folder shows that the program runs in its own folder, even when
    // it was found through PATH.
    EXPECT_EQ(rec->cwd, c.folder.string()) << path;
    EXPECT_EQ(rec->argv, (std::vector<std::string>{(c.folder / name).string(), "x"})) << path;
    // Only one process has this name, so the decoy was not started as well.
    EXPECT_TRUE(wait_count(name, 1));
  }
  ::setenv("PATH", old_path.c_str(), 1);
  fs::current_path(old_cwd);
}

TEST_F(process_commands, started_programs_keep_the_desktops_scale_not_the_clients_own) {
  ::setenv("GDK_SCALE", "2", 1);  // the desktop's
  set_own_environment("GDK_SCALE", "1");
  ASSERT_STREQ(::getenv("GDK_SCALE"), "1");
  const fs::path exe = program("env", dir_.path());
  EXPECT_EQ(client_.call("run_process", run_param(exe.string(), "")), ok);
  const auto rec = wait_record(dir_.path() / (exe.filename().string() + ".args"));
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->env_value("GDK_SCALE"), "2");
  EXPECT_EQ(rec->env_value("PATH"), ::getenv("PATH"));  // the rest as it is

  const fs::path menu = install_recorder(dir_.path() / "menu", "pelmormenu64");
  ::setenv("ORBIN_HKLM_FILE", (dir_.path() / "none.reg").c_str(), 1);
  EXPECT_EQ(client_.call("run_game", R"({"gid":"7","xygt":""})"), R"({"code":0,"data":"suc","msg":"suc"})");
  ::unsetenv("ORBIN_HKLM_FILE");
  const auto game = wait_record(dir_.path() / "menu" / "pelmormenu64.args");
  ASSERT_TRUE(game);
  EXPECT_EQ(game->env_value("GDK_SCALE"), "2");
  end_all("pelmormenu64", menu.parent_path());
}

TEST_F(process_commands, run_process_of_a_running_program_starts_once_or_restarts) {
  const fs::path exe = program("again", dir_.path());
  const std::string name = exe.filename().string();
  const fs::path record = dir_.path() / (name + ".args");
  ASSERT_EQ(client_.call("run_process", run_param(exe.string(), "first")), ok);
  ASSERT_TRUE(wait_record(record));
  std::uint32_t first = 0;
  ASSERT_TRUE(find_process_id(name, first));

  // Removing the record lets the next call show whether the program was started again.
  fs::remove(record);
  EXPECT_EQ(client_.call("run_process", run_param(exe.string(), "second")), ok);
  // Without is_restart a running program is left alone and the call still answers success.
  EXPECT_FALSE(fs::exists(record));
  EXPECT_TRUE(wait_count(name, 1));

  // With is_restart the running copy is killed and, after a one-second pause, started with the new
  // arguments. A different process id confirms it is a new copy.
  EXPECT_EQ(client_.call("run_process", run_param(exe.string(), "third", true)), ok);
  const auto rec = wait_record(record);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->argv.back(), "third");
  EXPECT_TRUE(wait_count(name, 1));
  std::uint32_t now = 0;
  ASSERT_TRUE(find_process_id(name, now));
  EXPECT_NE(now, first);
}

TEST_F(process_commands, run_process_failures_answer_the_failure_reply) {
  const fs::path folder = dir_.path() / "folder";
  fs::create_directories(folder);
  const fs::path plain = dir_.path() / "not_a_program";
  // A regular file written without execute permission, which cannot be started.
  std::ofstream(plain) << "data";
  const fs::path exe = program("quoting", dir_.path());
  // A failure msg joins its prefix and the argument text with no separator; for example, params
  // "x" give "...impl::run_processx". Parse failures instead use the base_api_t::run_process
  // prefix, append the raw parameter, and leave data empty.
  struct case_t {
    std::string param;
    std::string reply;
  } cases[] = {
      {run_param("", "x"), R"({"code":-1,"data":"fail","msg":"morvel::base_api_t::impl::run_processx"})"},
      {run_param((dir_.path() / "missing").string(), ""),
       R"({"code":-1,"data":"fail","msg":"morvel::base_api_t::impl::run_process"})"},
      {run_param(folder.string(), "a"), R"({"code":-1,"data":"fail","msg":"morvel::base_api_t::impl::run_processa"})"},
      {run_param(plain.string(), ""), R"({"code":-1,"data":"fail","msg":"morvel::base_api_t::impl::run_process"})"},
      // Broken quoting starts nothing rather than guessing at the words.
      {run_param(exe.string(), "a 'b"), R"({"code":-1,"data":"fail","msg":"morvel::base_api_t::impl::run_processa 'b"})"},
      {"not json", R"({"code":-1,"data":"","msg":"morvel::base_api_t::run_processnot json"})"},
      {R"({"path":{"x":1}})", R"({"code":-1,"data":"","msg":"morvel::base_api_t::run_process{\"path\":{\"x\":1}}"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(client_.call("run_process", c.param), c.reply) << c.param;
  EXPECT_FALSE(fs::exists(dir_.path() / (exe.filename().string() + ".args")));

  // A path or arguments that are no valid UTF-8, or hide a NUL, reach no system call.
  for (const std::string& bad : {"\xff"s, "\0x"s}) {
    // Each bad byte is tried once in the path and once in the params. system_text turns either
    // field empty, so both replies carry only the bare prefix.
    Json::Value p(Json::objectValue);
    p["path"] = exe.string() + bad;
    EXPECT_EQ(client_.call("run_process", write_compact(p)),
              R"({"code":-1,"data":"fail","msg":"morvel::base_api_t::impl::run_process"})");
    // Resetting the path keeps the params case from failing on the path instead.
    p["path"] = exe.string();
    p["params"] = "a" + bad;
    EXPECT_EQ(client_.call("run_process", write_compact(p)),
              R"({"code":-1,"data":"fail","msg":"morvel::base_api_t::impl::run_process"})");
  }
  // An argument text longer than a command line may be.
  const std::string longer(5000, 'a');
  // The start is refused, and the msg carries all 5000 characters after the prefix.
  EXPECT_EQ(client_.call("run_process", run_param(exe.string(), longer)),
            R"({"code":-1,"data":"fail","msg":"morvel::base_api_t::impl::run_process)" + longer + R"("})");
  EXPECT_FALSE(fs::exists(dir_.path() / (exe.filename().string() + ".args")));
}

TEST_F(process_commands, query_process_lists_each_name_once_without_the_excluded_ones) {
  const fs::path a = program("Zlist", dir_.path());
  const std::string name = a.filename().string();
  const fs::path other = dir_.path() / "copy";
  // A second copy with the same file name in another folder, so two processes share the name.
  install_recorder(other, name);
  // Copies named like the client itself (a name of this test's own, so no
  // other client's test sees it) and a listed system name.
  const std::string self_name = unique_name("self");
  started_.push_back(self_name);
  // Sets the name the client reports as its own, which the listing must then leave out.
  client_.api().set_current_process(self_name, "");
  const fs::path self = install_recorder(dir_.path() / "self", self_name);
  // A copy named svchost.exe, one of the fixed excluded names.
  const fs::path sys = install_recorder(dir_.path() / "sys", "svchost.exe");
  std::vector<process_record_t> children;
  for (const fs::path& p : {a, other / name, self, sys}) {
    // Started directly, not through run_process, so no parameters are stored for them.
    children.push_back(run_in_default_desktop(p.string(), "", true));
    ASSERT_TRUE(children.back());
  }
  ASSERT_TRUE(wait_count(name, 2));

  const Json::Value reply = client_.call_json("query_process", "ignored");
  EXPECT_EQ(reply["code"].asInt(), 0);
  const Json::Value& list = reply["data"]["proc_list"];
  ASSERT_TRUE(list.isArray());
  std::vector<std::string> names;
  for (const auto& item : list) {
    EXPECT_EQ(item["en_name"], item["ch_name"]);
    names.push_back(item["en_name"].asString());
  }
  // Two running copies appear once, because the listing keys names in a map.
  EXPECT_EQ(std::count(names.begin(), names.end(), name), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), self_name), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "svchost.exe"), 0);
  // No kernel thread (PF_KTHREAD in the stat line's flags) is offered.
  std::size_t kernel_threads = 0;
  // Scans /proc for kernel threads. The flags field is the seventh field after the ")" that ends
  // the command name.
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string id = e.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(e.path() / "stat");
    // A command name may itself hold spaces or ')', so fields are read after the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 0; i < 7 && fields >> field;) ++i;
    if ((std::stoul(field) & 0x00200000) == 0) continue;
    ++kernel_threads;
    const std::string comm = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), comm), 0) << comm;
  }
  EXPECT_GT(kernel_threads, 0u);  // this machine shows its kernel threads
  // Bytewise order here matches the listing's UTF-16 order for ASCII names, and adjacent_find
  // confirms that no name repeats.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  // The children are killed by pid, since the fixture's end_all only covers names in started_.
  for (const auto& c : children) ::kill(static_cast<pid_t>(c.pid), SIGKILL);
}

TEST_F(process_commands, names_match_exactly_for_is_process_exist_and_kill_progress) {
  const fs::path exe = program("CaseName", dir_.path());
  const std::string name = exe.filename().string();
  std::string lower = name;
  // A lower-case copy of the name runs alongside, showing that names compare case-sensitively.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const fs::path low = program("x", dir_.path() / "low");
  fs::rename(low, low.parent_path() / lower);
  // The renamed copy's name is recorded so the fixture ends it too.
  started_.push_back(lower);
  ASSERT_TRUE(run_in_default_desktop(exe.string(), "", true));
  ASSERT_TRUE(run_in_default_desktop(exe.string(), "", true));
  ASSERT_TRUE(run_in_default_desktop((low.parent_path() / lower).string(), "", true));
  ASSERT_TRUE(wait_count(name, 2));
  ASSERT_TRUE(wait_count(lower, 1));

  EXPECT_EQ(client_.call("is_process_exist", name), "1");
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The upper-case name differs, the trailing invalid byte empties the name in system_text, and an
  // empty name is never looked up, so all three answer "0".
  EXPECT_EQ(client_.call("is_process_exist", upper), "0");
  EXPECT_EQ(client_.call("is_process_exist", name + "\xff"), "0");
  EXPECT_EQ(client_.call("is_process_exist", ""), "0");

  // kill_progress ends both copies of the exact name and answers the empty text.
  EXPECT_EQ(client_.call("kill_progress", name), "");
  EXPECT_TRUE(wait_count(name, 0));
  EXPECT_EQ(client_.call("is_process_exist", name), "0");
  EXPECT_EQ(client_.call("is_process_exist", lower), "1");  // the other letter case lives on
}

TEST_F(process_commands, kill_progress_leaves_the_monitor_alone) {
  const fs::path exe = install_recorder(dir_.path() / unique_name("m"), "lol_monitor2.exe");
  const auto child = run_in_default_desktop(exe.string(), "", true);
  ASSERT_TRUE(child);
  // kill_progress returns before any lookup when the name contains lol_monitor2.exe, so the
  // process keeps running under that name.
  EXPECT_EQ(client_.call("kill_progress", "lol_monitor2.exe"), "");
  EXPECT_EQ(process_name(child.pid), "lol_monitor2.exe");
  ::kill(static_cast<pid_t>(child.pid), SIGKILL);
}

TEST_F(process_commands, run_game_starts_prerun_or_the_menu_with_the_gid) {
  const fs::path reg = dir_.path() / "hklm.reg";
  ::setenv("ORBIN_HKLM_FILE", reg.c_str(), 1);
  const fs::path menu_dir = dir_.path() / "menu";
  const fs::path game_dir = dir_.path() / "game dir";
  // Writes a registry export whose brenvik key holds the given InstDir. An empty InstDir sends
  // run_game to the menu program with "/gid=12".
  const auto write_reg = [&](const std::string& inst_dir) {
    std::ofstream(reg) << "Windows Registry Editor Version 5.00\n\n"
                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\{3798BE84-4E13-4b81-B8CF-5063730FF905}\\brenvik]\n"
                          "\"InstDir\"=\"" << inst_dir << "\"\n";
  };
  const std::string suc = R"({"code":0,"data":"suc","msg":"suc"})";
  // path, params and desc are read but not used; an empty xygt lets the start go ahead.
  const std::string game = R"({"gid":"12","path":"p","params":"q","desc":"d","xygt":""})";

  // Nothing to start: the menu program is missing.
  write_reg("");
  // The failure msg ends with the arguments that were tried.
  EXPECT_EQ(client_.call("run_game", game),
            R"({"code":-1,"data":"fail","msg":"morvel::base_api_t::impl::run_game[pelmormenu64]run fail,/gid=12"})");

  install_recorder(menu_dir, "pelmormenu64");
  EXPECT_EQ(client_.call("run_game", game), suc);
  auto rec = wait_record(menu_dir / "pelmormenu64.args");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->argv, (std::vector<std::string>{(menu_dir / "pelmormenu64").string(), "/gid=12"}));
  end_all("pelmormenu64", menu_dir);

  // The game client's folder is named, but its prerun is missing: the menu gets " 12".
  write_reg(game_dir.string());
  fs::remove(menu_dir / "pelmormenu64.args");
  EXPECT_EQ(client_.call("run_game", game), suc);
  rec = wait_record(menu_dir / "pelmormenu64.args");
  ASSERT_TRUE(rec);
  // With InstDir set, the arguments become " 12" before prerun is tried. The fallback menu run
  // therefore receives that text, which splits to the single word "12".
  EXPECT_EQ(rec->argv, (std::vector<std::string>{(menu_dir / "pelmormenu64").string(), "12"}));
  end_all("pelmormenu64", menu_dir);

  install_recorder(game_dir, "prerun");
  EXPECT_EQ(client_.call("run_game", game), suc);
  rec = wait_record(game_dir / "prerun.args");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->argv, (std::vector<std::string>{(game_dir / "prerun").string(), "12"}));
  // prerun runs in the InstDir folder, whose name contains a space.
  EXPECT_EQ(rec->cwd, game_dir.string());
  end_all("prerun", game_dir);
  ::unsetenv("ORBIN_HKLM_FILE");
}

TEST_F(process_commands, run_game_answers_without_starting_for_xygt_empty_gid_and_bad_input) {
  install_recorder(dir_.path() / "menu", "pelmormenu64");
  // These replies carry data as quoted JSON text, so fail arrives wrapped in escaped quotes. A
  // missing gid answers like an empty one, and a non-empty xygt answers success without starting
  // anything.
  struct case_t {
    std::string param;
    std::string reply;
  } cases[] = {
      {R"({"gid":"12","xygt":"1"})", ok},
      {R"({"gid":"","xygt":""})",
       R"({"code":-1,"data":"\"fail\"","msg":"morvel::base_api_t::impl::run_gamegid is empty"})"},
      {R"({"xygt":""})", R"({"code":-1,"data":"\"fail\"","msg":"morvel::base_api_t::impl::run_gamegid is empty"})"},
      {"[1,2", R"({"code":-1,"data":"\"\"","msg":"morvel::base_api_t::run_game[1,2"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(client_.call("run_game", c.param), c.reply) << c.param;
  // No case reached the menu program.
  EXPECT_FALSE(fs::exists(dir_.path() / "menu" / "pelmormenu64.args"));
}

// The streaming client's part, with the link's hooks standing in as plain
// functions around a real program.
class vantor_path : public ::testing::Test {
 protected:
  // Builds a service on the test's own params map, using the given hooks and the unique name as
  // the streaming client's file name. The current-process function returns a fixed name.
  process_service_t service(vantor_hooks_t hooks) {
    process_service_t::options_t o;
    o.vantor = std::move(hooks);
    o.vantor_name = name_;
    return process_service_t(logger::null_log(), params_, [] { return std::string("orbin_cli"); }, std::move(o));
  }
  ~vantor_path() override { end_all(name_); }
  // What a streaming client does when its link closes: it ends by itself.
  void end_all_gently() {
    // Sends SIGTERM to every process with the streaming client's name, letting it end by itself.
    for (const auto& [pid, proc] : list_processes()) {
      if (proc == name_) ::kill(static_cast<pid_t>(pid), SIGTERM);
    }
  }

  temp_dir_t dir_{"vantor"};
  std::string name_ = unique_name("Vantor");
  locked_map_t<std::string, std::string> params_;
};

TEST_F(vantor_path, run_process_hands_the_streaming_client_to_the_launch) {
  const fs::path exe = install_recorder(dir_.path(), name_);
  Json::Value seen;
  // With a launch hook set, run_process hands the whole parsed parameter to the hook and returns
  // the hook's answer, starting nothing itself.
  auto s = service({[&](const Json::Value& p) {
                      seen = p;
                      return std::string("launched");
                    },
                    {}});
  EXPECT_EQ(s.run_process(run_param(exe.string(), "-version 1")), "launched");
  EXPECT_EQ(seen["path"].asString(), exe.string());
  EXPECT_EQ(seen["params"].asString(), "-version 1");
  EXPECT_FALSE(process_exists(name_));

  // Without the link it is started like any program.
  auto plain = service({});
  EXPECT_EQ(plain.run_process(run_param(exe.string(), "-version 1")), ok);
  const auto rec = wait_record(dir_.path() / (name_ + ".args"));
  ASSERT_TRUE(rec);
  // Without the hook, the params text splits into two words.
  EXPECT_EQ(rec->argv, (std::vector<std::string>{exe.string(), "-version", "1"}));
}

TEST_F(vantor_path, kill_progress_closes_the_link_first_and_kills_only_a_client_that_stays) {
  const fs::path exe = install_recorder(dir_.path(), name_);
  const fs::path closed = dir_.path() / (name_ + ".closed");
  // Each start removes the old .closed and .args files, so each half checks only its own run.
  const auto start = [&] {
    fs::remove(closed);
    fs::remove(dir_.path() / (name_ + ".args"));
    ASSERT_TRUE(run_in_default_desktop(exe.string(), "", true));
    ASSERT_TRUE(wait_record(dir_.path() / (name_ + ".args")));
  };

  // A client that obeys the closed link ends by itself.
  start();
  int closes = 0;
  // The close hook checks that the client still runs, then ends it with SIGTERM. kill_progress
  // polls every 100 ms for up to 3 s and returns as soon as the client is gone.
  auto obeying = service({{}, [&] {
                            ++closes;
                            EXPECT_TRUE(process_exists(name_));
                            end_all_gently();
                          }});
  EXPECT_EQ(obeying.kill_progress(name_), "");
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(wait_count(name_, 0));
  // A .closed file appears after the gentle end but not after a kill, which tells the two endings
  // apart.
  EXPECT_TRUE(fs::exists(closed));

  // One that ignores it is killed after the wait.
  start();
  // A close hook that does nothing leaves the client running through all 30 polls, so
  // kill_progress kills it.
  auto ignoring = service({{}, [&] { ++closes; }});
  EXPECT_EQ(ignoring.kill_progress(name_), "");
  EXPECT_EQ(closes, 2);
  EXPECT_TRUE(wait_count(name_, 0));
  EXPECT_FALSE(fs::exists(closed));
}

}  // namespace
}  // namespace morvel
