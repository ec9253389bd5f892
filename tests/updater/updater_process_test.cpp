// The updater as real processes against a real HTTPS server on loopback: the
// hand-over from the client, the running updater and the running client
// replaced while they run, a failed run showing its window only when the
// client cannot start, the start bound against a dead server, and a
// SIGKILL at every step of a run followed by a run that completes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/http/testing/silent_listener.h"
#include "common/http/testing/test_ca.h"
#include "common/http/testing/test_server.h"
#include "common/sys/process.h"
#include "common/testing/files.h"
#include "tools/publish/publish.h"
#include "updater/auto_update.h"

extern char** environ;

namespace morvel {
namespace {

namespace fs = std::filesystem;
using http::testing::request_t;
using http::testing::response_t;
using http::testing::test_server_t;
using namespace std::chrono_literals;

using testing::read_file;
using testing::write_file;

// A program file with bytes appended: it still runs, but its CRC differs.
void copy_program(const fs::path& from, const fs::path& to, const std::string& extra = "") {
  fs::create_directories(to.parent_path());
  write_file(to, read_file(from) + extra);
  fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec);
}

bool wait_until(const std::function<bool()>& f, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return f();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Runs a program to its end; the wait status. Its output goes through a file,
// not a pipe: programs it starts (the client) may keep a pipe open for long.
int run_to_end(const std::vector<std::string>& args, std::string* out = nullptr) {
  char path[] = "/tmp/orbin-run-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return -1;
  ::unlink(path);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, 1);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = -1;
  if (rc == 0) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  std::string text;
  char buf[4096];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  if (out) *out = text;
  return status;
}

class UpdaterProcessTest : public ::testing::Test {
 protected:
  http::testing::temp_dir_t dir_;
  fs::path inst_ = dir_.path() / "inst";
  fs::path web_ = dir_.path() / "web";
  http::testing::test_ca_t ca_{dir_.path()};
  http::testing::tls_files_t tls_ = ca_.issue("server", {"127.0.0.1"});
  std::mutex mutex_;
  std::map<std::string, response_t> faults_;
  test_server_t server_{[this](const request_t& r) { return serve(r); }, tls_};
  std::vector<std::uint32_t> started_;

  void SetUp() override { ::setenv("ORBIN_CA_FILE", ca_.ca_file().c_str(), 1); }

  void TearDown() override {
    for (auto pid : started_) ::kill(static_cast<pid_t>(pid), SIGKILL);
    for (const char* p : {"update", "orbin_cli", "prog"}) {
      while (const auto pid = find_program_process((inst_ / p).string())) {
        if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) break;
        std::this_thread::sleep_for(20ms);
      }
    }
  }

  response_t serve(const request_t& r) {
    const std::string path = r.target.substr(0, r.target.find('?'));
    {
      std::lock_guard lock(mutex_);
      if (auto f = faults_.find(path); f != faults_.end()) return f->second;
    }
    return response_t::file_under(web_, path);
  }

  std::string base() const { return server_.origin(); }

  fs::path key_;  // signs what publish() lays out, when set

  // A key pair; the installation trusts its public key.
  void sign_with_new_key() {
    const std::string pub = publish::write_key_pair(dir_.path() / "keys");
    key_ = dir_.path() / "keys" / publish::private_key_file;
    write_file(inst_ / "config/update.ini", "[update]\npublic_key=" + pub + "\n");
  }

  void publish(const fs::path& folder, const std::string& manifest, const std::string& files) {
    publish::options_t o;
    if (!key_.empty()) o.key_files = {key_};
    o.folder = folder;
    o.out_dir = web_;
    o.base_url = base();
    o.manifest = manifest;
    o.files = files;
    publish::publish_folder(o);
  }

  // The installation before the update, and what the server offers.
  void install_old() {
    copy_program(UPDATE_PROGRAM, inst_ / "update");
    copy_program(CLIENT_STANDIN, inst_ / "orbin_cli");
    write_file(inst_ / "html/index.html", "old page");
    write_file(inst_ / "config/config.ini", "[update]\nserver=" + base() + "\n");
  }

  std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  void publish_new(bool new_updater) {
    const fs::path client = dir_.path() / "new_client";
    copy_program(CLIENT_STANDIN, client / "orbin_cli", "\nclient v2\n");
    write_file(client / "html/index.html", "new page");
    write_file(client / "html/added.js", "added");
    publish(client, "update/orbin/clients/latest.xml", "files/client");
    const fs::path self = dir_.path() / "new_self";
    copy_program(UPDATE_PROGRAM, self / "update", new_updater ? "\nupdater v2\n" : "");
    publish(self, "update/orbin/clients/update.xml", "files/self");
  }

  std::vector<std::string> client_runs() { return lines(read_file(inst_ / "client_runs.log")); }

  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(inst_)) {
      const std::string n = e.path().filename().string();
      if (n.find(".~") != std::string::npos || n == "UpdateTemp") out.push_back(n);
    }
    return out;
  }

  std::string updator_log() {
    char day[16];
    const std::time_t now = std::time(nullptr);
    std::strftime(day, sizeof day, "%Y%m%d", std::localtime(&now));
    return read_file(inst_ / "log" / ("updator-" + std::string(day) + ".log"));
  }

  bool updater_running() { return find_program_process((inst_ / "update").string()) != 0; }
};

TEST_F(UpdaterProcessTest, HandOverReplacesTheRunningUpdaterAndClientAndRestartsTheClient) {
  install_old();
  sign_with_new_key();
  publish_new(true);
  // A client already runs, as after an earlier hand-over.
  const process_record_t old_client = run_in_default_desktop((inst_ / "orbin_cli").string(), "--update 1", false);
  ASSERT_TRUE(old_client.valid);
  started_.push_back(old_client.pid);
  ASSERT_TRUE(wait_until([&] { return client_runs().size() == 1; }, 10s));

  // The client started without arguments starts the updater: here, directly.
  const process_record_t updater = run_in_default_desktop((inst_ / "update").string(), "", true);
  ASSERT_TRUE(updater.valid);
  started_.push_back(updater.pid);

  // Done when the client runs again and no updater is left.
  ASSERT_TRUE(wait_until([&] { return client_runs().size() >= 2 && !updater_running(); }, 120s))
      << updator_log();
  EXPECT_TRUE(old_client.exited());
  EXPECT_TRUE(updater.exited());
  EXPECT_TRUE(read_file(inst_ / "update") == read_file(dir_.path() / "new_self/update"));
  EXPECT_TRUE(read_file(inst_ / "orbin_cli") == read_file(dir_.path() / "new_client/orbin_cli"));
  EXPECT_EQ(read_file(inst_ / "html/index.html"), "new page");
  EXPECT_EQ(read_file(inst_ / "html/added.js"), "added");
  EXPECT_TRUE(fs::status(inst_ / "orbin_cli").permissions() == fs::status(CLIENT_STANDIN).permissions() ||
              (fs::status(inst_ / "orbin_cli").permissions() & fs::perms::owner_exec) != fs::perms::none);
  // The new client was started by the last updater with its process id.
  const auto runs = client_runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_NE(runs[1].find(" --update "), std::string::npos);
  EXPECT_EQ(runs[1].find(" --update " + std::to_string(updater.pid)), std::string::npos)
      << "the first updater was to hand over to its new program";
  EXPECT_TRUE(wait_until([&] { return leftovers().empty(); }, 10s)) << leftovers().size();
  const std::string log = updator_log();
  for (const char* line : {"[update] run auto update executor[auto_update]", "[update] start auto update params...",
                           "[update] replace file[" , "[update] over"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // Both signed manifests were accepted, and their versions kept.
  EXPECT_EQ(log.find("unsigned"), std::string::npos);
  const std::string state = read_file(inst_ / "config/update.state");
  EXPECT_NE(state.find("1 " + base() + "/update/orbin/clients/latest.xml\n"), std::string::npos) << state;
  EXPECT_NE(state.find("1 " + base() + "/update/orbin/clients/update.xml\n"), std::string::npos) << state;
}

// A second start while an updater runs (the lock is held here for it) waits
// for that run. If the run left the client running, the second one ends;
// if it ended without one (it died, or only handed over to a new updater),
// the second one updates and starts the client.
TEST_F(UpdaterProcessTest, ASecondUpdaterWaitsForTheRunningOneAndNeverEndsWithoutAClient) {
  for (const bool client_left_running : {true, false}) {
    SCOPED_TRACE(client_left_running ? "the run left a client" : "the run left none");
    fs::remove_all(inst_);
    install_old();
    publish_new(false);
    const int fd = ::open((inst_ / "config/update.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const process_record_t second = run_in_default_desktop((inst_ / "update").string(), "", true);
    ASSERT_TRUE(second.valid);
    started_.push_back(second.pid);
    ASSERT_TRUE(wait_until([&] { return updator_log().find("waiting for it") != std::string::npos; }, 60s))
        << updator_log();
    EXPECT_FALSE(second.exited());
    EXPECT_EQ(read_file(inst_ / "html/index.html"), "old page") << "nothing done while the other run holds the lock";
    if (client_left_running) {
      const process_record_t client = run_in_default_desktop((inst_ / "orbin_cli").string(), "--update 1", false);
      ASSERT_TRUE(client.valid);
      started_.push_back(client.pid);
      ASSERT_TRUE(wait_until([&] { return client_runs().size() == 1; }, 10s));
    }
    ::close(fd);  // the other run ends

    EXPECT_TRUE(wait_until([&] { return second.exited(); }, 120s)) << updator_log();
    ASSERT_TRUE(wait_until([&] { return client_runs().size() == 1; }, 30s)) << updator_log();
    const std::string log = updator_log();
    if (client_left_running) {
      EXPECT_NE(log.find("[update] the other updater left the client running, ending"), std::string::npos) << log;
      EXPECT_EQ(log.find("[update] start auto update"), std::string::npos) << log;
      EXPECT_EQ(read_file(inst_ / "html/index.html"), "old page");
    } else {
      EXPECT_NE(log.find("[update] the other updater ended without a client, updating"), std::string::npos) << log;
      EXPECT_EQ(read_file(inst_ / "html/index.html"), "new page");
      EXPECT_NE(client_runs()[0].find(" --update " + std::to_string(second.pid)), std::string::npos);
    }
    EXPECT_EQ(client_runs().size(), 1u) << "exactly one client";
    TearDown();
    started_.clear();
  }
}

TEST_F(UpdaterProcessTest, WithoutAServerTheClientIsStartedAndNoFailureShown) {
  install_old();
  write_file(inst_ / "config/config.ini", "[log]\nlevel=1\n");
  // Ends by itself (its window closes when finished) after starting the client.
  const process_record_t updater = run_in_default_desktop((inst_ / "update").string(), "", true);
  ASSERT_TRUE(updater.valid);
  started_.push_back(updater.pid);
  EXPECT_TRUE(wait_until([&] { return updater.exited(); }, 120s)) << updator_log();
  ASSERT_TRUE(wait_until([&] { return client_runs().size() == 1; }, 30s)) << updator_log();
  const std::string log = updator_log();
  EXPECT_NE(log.find("[update] no update server configured, nothing to update"), std::string::npos) << log;
  EXPECT_EQ(log.find("error["), std::string::npos) << log;
  EXPECT_EQ(count(log, "updates are unsigned"), 1u) << log;
}

// With the client whole, a failed run is the log's business: the client
// starts as it is and the updater ends without showing the failure.
TEST_F(UpdaterProcessTest, AFailedRunWithAWholeClientStartsItAndShowsNoFailure) {
  install_old();
  publish_new(false);
  {
    std::lock_guard lock(mutex_);
    faults_["/update/orbin/clients/latest.xml"] = response_t::make(500, "Internal Server Error", "down");
  }
  const process_record_t updater = run_in_default_desktop((inst_ / "update").string(), "", true);
  ASSERT_TRUE(updater.valid);
  started_.push_back(updater.pid);
  // A failure window would keep the updater until someone closed it.
  ASSERT_TRUE(wait_until([&] { return client_runs().size() == 1 && updater.exited(); }, 120s)) << updator_log();
  EXPECT_NE(client_runs()[0].find(" --update " + std::to_string(updater.pid)), std::string::npos);
  const std::string log = updator_log();
  EXPECT_NE(log.find("win http error["), std::string::npos) << log;
  EXPECT_NE(log.find("[update] the update failed; the client started as it is"), std::string::npos) << log;
  EXPECT_EQ(read_file(inst_ / "html/index.html"), "old page");
  EXPECT_TRUE(leftovers().empty());
}

// A client that cannot start as it is (here: missing) needs the user: the
// failure window stays, with its close button.
TEST_F(UpdaterProcessTest, AFailedRunWithoutTheClientKeepsItsWindowOpen) {
  install_old();
  publish_new(false);
  fs::remove(inst_ / "orbin_cli");
  {
    std::lock_guard lock(mutex_);
    faults_["/update/orbin/clients/latest.xml"] = response_t::make(500, "Internal Server Error", "down");
  }
  const process_record_t updater = run_in_default_desktop((inst_ / "update").string(), "", true);
  ASSERT_TRUE(updater.valid);
  started_.push_back(updater.pid);
  ASSERT_TRUE(wait_until([&] { return updator_log().find("win http error[") != std::string::npos; }, 120s))
      << updator_log();
  // The window stays, waiting for the user.
  std::string found;
  ASSERT_TRUE(wait_until(
      [&] {
        std::string out;
        run_to_end({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(updater.pid)}, &out);
        found = out;
        return !out.empty();
      },
      30s));
  EXPECT_FALSE(updater.exited());
  EXPECT_TRUE(client_runs().empty());
  EXPECT_EQ(read_file(inst_ / "html/index.html"), "old page");
  EXPECT_NE(updator_log().find("cannot start as it is: the run waits for the server"), std::string::npos)
      << updator_log();
  // Its close button (shown after the failure) closes it, and the updater ends.
  const std::string window = lines(found).front();
  std::string geometry;
  run_to_end({"/usr/bin/xdotool", "getwindowgeometry", "--shell", window}, &geometry);
  int x = -1, y = -1;
  for (const auto& l : lines(geometry)) {
    if (l.rfind("X=", 0) == 0) x = std::stoi(l.substr(2));
    if (l.rfind("Y=", 0) == 0) y = std::stoi(l.substr(2));
  }
  ASSERT_GE(x, 0);
  // A click the window takes before its button is up does nothing, so it is
  // repeated until the updater has ended.
  EXPECT_TRUE(wait_until(
      [&] {
        run_to_end({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(x + 597), std::to_string(y + 16),
                    "click", "1"});
        return wait_until([&] { return updater.exited(); }, 2s);
      },
      20s));
  EXPECT_EQ(count(updator_log(), "[update] updates are unsigned"), 1u) << updator_log();
}

// The update server drops every packet, or trickles its answer: with the
// client whole the start-up checks give up at [update] start_wait, the client
// starts as it is and no updater window is shown (the first manifest, which
// hangs, is read before the window would open). Either fault would hold the
// old updater for minutes.
TEST_F(UpdaterProcessTest, AServerThatDropsOrTricklesHoldsTheStartNoLongerThanTheBound) {
  http::testing::silent_listener_t silent;
  response_t trickle = response_t::raw("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n<filelist>");
  for (int i = 0; i < 1000; ++i) trickle.then(300ms, " ");
  const struct {
    const char* name;
    bool drop;
  } cases[] = {{"dropped", true}, {"trickled", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(inst_);
    install_old();
    publish_new(false);
    write_file(inst_ / "config/update.ini", "[update]\nstart_wait=2\n");
    if (c.drop) {
      write_file(inst_ / "config/config.ini", "[update]\nserver=" + silent.origin() + "\n");
    } else {
      std::lock_guard lock(mutex_);
      faults_["/update/orbin/clients/update.xml"] = trickle;
    }
    const process_record_t updater = run_in_default_desktop((inst_ / "update").string(), "", true);
    ASSERT_TRUE(updater.valid);
    started_.push_back(updater.pid);
    bool window_seen = false;
    ASSERT_TRUE(wait_until(
        [&] {
          std::string out;
          run_to_end({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(updater.pid)}, &out);
          window_seen = window_seen || !out.empty();
          return client_runs().size() == 1 && updater.exited();
        },
        90s))
        << updator_log();
    EXPECT_FALSE(window_seen);
    EXPECT_NE(client_runs()[0].find(" --update " + std::to_string(updater.pid)), std::string::npos);
    const std::string log = updator_log();
    EXPECT_NE(log.find("[update] checks gave up after 2 s["), std::string::npos) << log;
    EXPECT_NE(log.find("[update] the update failed; the client started as it is"), std::string::npos) << log;
    EXPECT_EQ(read_file(inst_ / "html/index.html"), "old page");
    {
      std::lock_guard lock(mutex_);
      faults_.clear();
    }
    for (const auto pid : started_) ::kill(static_cast<pid_t>(pid), SIGKILL);
    started_.clear();
    while (const auto pid = find_program_process((inst_ / "orbin_cli").string())) {
      if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) break;
      std::this_thread::sleep_for(20ms);
    }
  }
}

TEST_F(UpdaterProcessTest, KilledAtEveryStepLeavesWholeFilesAndALaterRunCompletes) {
  const fs::path client_new = dir_.path() / "new_client";
  copy_program(CLIENT_STANDIN, client_new / "orbin_cli", "\nclient v2\n");
  write_file(client_new / "html/index.html", std::string(3 << 20, 'n'));
  write_file(client_new / "html/added.js", "added");
  write_file(client_new / "zz/last.txt", "last");  // replaced after the client's program
  publish(client_new, "latest.xml", "files");
  const std::string url = base() + "/latest.xml";
  const std::string old_cli = read_file(CLIENT_STANDIN);
  const std::string new_cli = read_file(client_new / "orbin_cli");
  const std::string old_page(2 << 20, 'o');

  const auto reset = [&] {
    TearDown();
    fs::remove_all(inst_);
    copy_program(CLIENT_STANDIN, inst_ / "orbin_cli");
    write_file(inst_ / "html/index.html", old_page);
    const process_record_t client = run_in_default_desktop((inst_ / "orbin_cli").string(), "--update 1", false);
    started_.push_back(client.pid);
    ASSERT_TRUE(wait_until([&] { return client_runs().size() == 1; }, 10s));
  };
  const auto whole = [&] {
    const std::string cli = read_file(inst_ / "orbin_cli");
    EXPECT_TRUE(cli == old_cli || cli == new_cli);
    const std::string page = read_file(inst_ / "html/index.html");
    EXPECT_TRUE(page == old_page || page == read_file(client_new / "html/index.html"));
    for (const auto& [file, text] : {std::pair{"html/added.js", "added"}, std::pair{"zz/last.txt", "last"}}) {
      if (fs::exists(inst_ / file)) {
        EXPECT_EQ(read_file(inst_ / file), text);
      }
    }
  };
  const auto completes = [&](const std::string& what) {
    std::string out;
    const int status = run_to_end({FAULT_RUNNER, inst_.string(), url, (inst_ / "orbin_cli").string(), "0"}, &out);
    EXPECT_TRUE(WIFEXITED(status)) << what;
    EXPECT_EQ(out, "finished\n") << what;
    EXPECT_TRUE(read_file(inst_ / "orbin_cli") == new_cli) << what;
    EXPECT_TRUE(wait_until([&] { return client_runs().size() >= 2; }, 10s)) << what;
    EXPECT_TRUE(leftovers().empty()) << what;
  };

  // Reports: checking 0..4, four downloads, four replacements.
  for (int step = 1; step <= 13; ++step) {
    SCOPED_TRACE("killed at report " + std::to_string(step));
    reset();
    const int status =
        run_to_end({FAULT_RUNNER, inst_.string(), url, (inst_ / "orbin_cli").string(), std::to_string(step)});
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    whole();
    completes("after report " + std::to_string(step));
  }

  // During the rollback: the running client's program has been replaced (its
  // old file kept as the backup), then the last entry cannot be put in place.
  SCOPED_TRACE("killed in the rollback");
  reset();
  write_file(inst_ / "zz", "a file where the folder should be");
  const int status = run_to_end(
      {FAULT_RUNNER, inst_.string(), url, (inst_ / "orbin_cli").string(), "0", "] error["});
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  const std::string cli = read_file(inst_ / "orbin_cli");
  EXPECT_TRUE(cli == old_cli || cli == new_cli);
  EXPECT_TRUE(fs::exists(inst_ / "orbin_cli.~tmp"));
  fs::remove(inst_ / "zz");
  completes("after the rollback");
}

}  // namespace
}  // namespace morvel
