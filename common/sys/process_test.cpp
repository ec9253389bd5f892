/*
 * Exercises starting, finding, killing and measuring processes against real child processes. The
 * Processes fixture copies system programs into a per-pid temporary folder under names no other
 * process carries, so name lookups see only the test's own children. TearDown kills every such
 * name and removes the folder. wait_until polls because starts, execs and reaping happen
 * asynchronously. The tests that need root, a "nobody" account or a display socket of our own skip
 * when the machine cannot give them.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "common/sys/desktop_user.h"
#include "common/sys/process.h"
#include "common/testing/files.h"

namespace morvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

class Processes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder carries our pid so parallel runs do not share it; remove_all clears leftovers
    // from an earlier run with the same pid.
    dir_ = fs::temp_directory_path() / ("orbin_proc_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // tag_ suffixes program names, so a name like "orbin_sleep_4321" belongs only to this run.
    tag_ = std::to_string(::getpid());
  }
  void TearDown() override {
    // Kills by name rather than by pid, so children left running after a failed assertion are
    // ended too.
    for (const auto& name : started_names_) kill_process_by_name(name);
    fs::remove_all(dir_);
  }

  // A copy of a system program under a name no other process has.
  std::string program(const std::string& system_path, const std::string& name) {
    // A copy rather than a link: a process is named after the file its /proc/PID/exe points to,
    // and that link resolves to the real file.
    const fs::path p = dir_ / name;
    fs::copy_file(system_path, p, fs::copy_options::overwrite_existing);
    // Owner, group and others get execute permission, so the copy can be started even when it runs
    // as another user.
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
    // Recorded so TearDown kills anything still running under this name.
    started_names_.push_back(name);
    return p.string();
  }

  static bool wait_until(const std::function<bool()>& done) {
    // Up to 1000 tries 10 ms apart, about ten seconds; the check after the loop gives one last
    // chance.
    for (int i = 0; i < 1000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  fs::path dir_;
  std::string tag_;
  std::vector<std::string> started_names_;
};

// Leading zeros are accepted ("007" is 7); 4294967295 is the largest accepted value, and one more
// overflows.
TEST(ProcessId, DecimalDigitsThatFitThirtyTwoBitsOnly) {
  const struct {
    const char* text;
    std::optional<std::uint32_t> id;
  } cases[] = {
      {"1234", 1234u}, {"0", 0u}, {"007", 7u}, {"4294967295", 4294967295u},
      {"4294967296", std::nullopt}, {"", std::nullopt}, {"-1", std::nullopt}, {"+1", std::nullopt},
      {" 1", std::nullopt}, {"1 ", std::nullopt}, {"12ab", std::nullopt}, {"0x10", std::nullopt},
      {"self", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_process_id(c.text), c.id) << c.text;
}

// Adjacent quoted parts join into one word ('it''s' gives its); $, * and backticks stay literal
// because nothing is expanded.
TEST(SplitArguments, ShellLikeQuotingWithoutExpansion) {
  using words_t = std::vector<std::string>;
  struct row_t { const char* args; std::optional<words_t> want; };
  const row_t rows[] = {
      {"", words_t{}},
      {"   ", words_t{}},
      {"a  b", words_t{"a", "b"}},
      {"-p \"C:/Games/My Game\" 'it''s' x\\ y", words_t{"-p", "C:/Games/My Game", "its", "x y"}},
      {"\"a \\\"q\\\" b\"", words_t{"a \"q\" b"}},
      {"$HOME * `id` a;b", words_t{"$HOME", "*", "`id`", "a;b"}},
      {"\"unclosed", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(split_arguments(r.args), r.want) << r.args;
}

TEST_F(Processes, StartFindAndKillByName) {
  const std::string name = "orbin_sleep_" + tag_;
  const std::string exe = program("/bin/sleep", name);
  const process_record_t child = run_in_default_desktop(exe, "30", false);
  ASSERT_TRUE(child.valid);

  std::uint32_t found = 0;
  // Polled because, until it execs, the child carries the test binary's name.
  ASSERT_TRUE(wait_until([&] { return find_process_id(name, found); }));
  EXPECT_EQ(found, child.pid);
  EXPECT_TRUE(process_exists(name));
  EXPECT_EQ(list_processes()[child.pid], name);

  // Exact and case-sensitive, except find_process_ids.
  std::string upper = name;
  // The upper-cased name matches no exact lookup, while find_process_ids lower-cases both sides
  // and still finds the child.
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  EXPECT_FALSE(process_exists(upper));
  EXPECT_FALSE(process_exists(name.substr(1)));
  // The sentinel 77 shows that find_process_id leaves pid untouched when nothing matches.
  std::uint32_t untouched = 77;
  EXPECT_FALSE(find_process_id(upper, untouched));
  EXPECT_EQ(untouched, 77u);
  EXPECT_EQ(find_process_ids(upper), std::vector<std::uint32_t>{child.pid});

  // Started in its own folder, as us.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(child.pid) + "/cwd"), dir_);
  passwd* me = ::getpwuid(::geteuid());
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(process_user_name(child.pid), std::string(me->pw_name));
  std::uint64_t rss = 0;
  EXPECT_TRUE(process_working_set(name, rss));
  EXPECT_GT(rss, 0u);

  EXPECT_TRUE(kill_process_by_name(name));
  // exited reads the shared reaping state; once it is true, the name no longer lists.
  EXPECT_TRUE(wait_until([&] { return child.exited(); }));
  EXPECT_FALSE(process_exists(name));
  // With no process left under the name, kill_process_by_name returns false.
  EXPECT_FALSE(kill_process_by_name(name));
  std::uint64_t none = 5;
  EXPECT_FALSE(process_working_set(name, none));
  EXPECT_EQ(none, 5u);
  // No process has the name, so process_cpu_usage returns -1.0 without its one-second wait.
  EXPECT_EQ(process_cpu_usage(name), -1.0);
}

TEST_F(Processes, NameWatchFollowsProcessesComingAndGoing) {
  const std::string name = "orbin_watch_" + tag_;
  const std::string exe = program("/bin/sleep", name);
  process_name_watch_t watch;
  EXPECT_FALSE(watch.exists(name));
  // In the second round the new copy gets a new id, which the watch reads fresh; the old id was
  // swept once it left the list.
  for (int round = 0; round < 2; ++round) {  // a second copy gets a new id, read fresh
    const process_record_t child = run_in_default_desktop(exe, "30", false);
    ASSERT_TRUE(child.valid);
    EXPECT_TRUE(wait_until([&] { return watch.exists(name); })) << round;
    EXPECT_EQ(watch.first(name), child.pid) << round;
    EXPECT_FALSE(watch.exists(name.substr(1)));
    EXPECT_TRUE(kill_process_by_name(name));
    EXPECT_TRUE(wait_until([&] { return child.exited(); }));
    // The watch gives no stale positive after the exit, because each match is read again.
    EXPECT_FALSE(watch.exists(name)) << round;
    EXPECT_EQ(watch.first(name), 0u) << round;
  }
}

TEST_F(Processes, NameWatchSeesAProcessUnderTheNameItExecsTo) {
  // Seen first under its parent's name (a shell), then under its own once it
  // execs: the first name must not stick to the id.
  const std::string name = "orbin_late_" + tag_;
  const std::string exe = program("/bin/sleep", name);
  process_name_watch_t watch;
  // The shell sleeps a second under its own name, then execs the copy under the same pid, so the
  // watch must read that id's name again.
  const process_record_t child = run_in_default_desktop("/bin/sh", "-c 'sleep 1; exec \"" + exe + "\" 30'", false);
  ASSERT_TRUE(child.valid);
  // At this point the process is still the shell.
  EXPECT_FALSE(watch.exists(name));
  EXPECT_TRUE(wait_until([&] { return watch.exists(name); }));
  // exec keeps the pid, so the id found is the one the shell started with.
  EXPECT_EQ(watch.first(name), child.pid);
  EXPECT_TRUE(kill_process_by_name(name));
  EXPECT_TRUE(wait_until([&] { return child.exited(); }));
}

TEST_F(Processes, KillByIdAndNeverSelf) {
  // A process carrying our own name: killing by that name ends it, not us.
  const std::string self_name = *process_name(static_cast<std::uint32_t>(::getpid()));
  const process_record_t twin = run_in_default_desktop(program("/bin/sleep", self_name), "30", true);
  ASSERT_TRUE(twin.valid);
  // At least two: this test process and the twin.
  ASSERT_TRUE(wait_until([&] { return find_process_ids(self_name).size() >= 2; }));
  EXPECT_TRUE(kill_process_by_name(self_name));
  EXPECT_TRUE(wait_until([&] { return twin.exited(); }));
  // kill_process_by_name skips our own pid, so we survive and are still listed.
  EXPECT_TRUE(process_exists(self_name));  // still here

  const process_record_t child = run_in_default_desktop(program("/bin/sleep", "orbin_byid_" + tag_), "30", false);
  ASSERT_TRUE(child.valid);
  EXPECT_TRUE(kill_process_by_id(child.pid));
  // kill_process_by_id waits 2000 ms after the signal, and the child is reaped during that wait,
  // so exited is already true.
  EXPECT_TRUE(child.exited());  // reaped during the wait

  // The value fits INT_MAX, so it reaches kill, which fails because no process has it.
  EXPECT_FALSE(kill_process_by_id(0x3FFFFFF0u));  // no such process
  EXPECT_FALSE(kill_process_by_id(0));            // would be our process group
  // Above INT_MAX this would become a negative pid_t; single_process_id refuses it before kill is
  // called.
  EXPECT_FALSE(kill_process_by_id(0xFFFFFFFFu));  // would be every process
}

TEST_F(Processes, ArgumentsReachTheProgramWordForWord) {
  const std::string sh = program("/bin/sh", "orbin_sh_" + tag_);
  // The program here is a shell on purpose; the argument text itself never passes through one.
  const process_record_t child =
      run_in_default_desktop(sh, "-c 'printf \"%s|\" \"$@\" > out.txt' zero \"a b\" 'c\"d' $HOME '*'", true);
  ASSERT_TRUE(child.valid);
  ASSERT_TRUE(wait_until([&] { return child.exited(); }));
  // With sh -c, the word after the script ("zero") becomes $0, so "$@" starts at "a b"; $HOME and
  // * arrive literally because the text is split without a shell. The file is written to dir_, the
  // child's cwd.
  EXPECT_EQ(read_file(dir_ / "out.txt"), "a b|c\"d|$HOME|*|");

  // The command line ("\"<path>\" <args>") may hold exactly the limit, not more.
  std::string fits = "-c :";
  // The command line is the quoted path (size + 2), a space and the arguments, so sh.size() + 3 +
  // fits.size() equals run_desktop_max_chars exactly; the padding spaces only separate words.
  fits.resize(run_desktop_max_chars - sh.size() - 3, ' ');
  const process_record_t at_limit = run_in_default_desktop(sh, fits, true);
  EXPECT_TRUE(at_limit.valid);
  // One character more than the limit is refused and returns an invalid record.
  EXPECT_FALSE(run_in_default_desktop(sh, fits + " ", true).valid);
  EXPECT_TRUE(wait_until([&] { return at_limit.exited(); }));

  // Broken quoting is refused before anything starts.
  EXPECT_FALSE(run_in_default_desktop(sh, "\"unclosed", true).valid);
  // Arguments of exactly the limit are refused, because the quoted path and space are added on
  // top.
  EXPECT_FALSE(run_in_default_desktop(sh, std::string(run_desktop_max_chars, 'x'), true).valid);
  EXPECT_FALSE(run_in_default_desktop((dir_ / "missing").string(), "", true).valid);
  // The same length rule, with the smaller run_as_user_max_chars, refuses this start.
  EXPECT_FALSE(run_as_desktop_user(sh, std::string(run_as_user_max_chars, 'x')).valid);
}

TEST_F(Processes, CpuUsageOfABusyProcess) {
  const std::string name = "orbin_spin_" + tag_;
  const process_record_t child = run_in_default_desktop(program("/bin/sh", name), "-c 'while :; do :; done'", false);
  ASSERT_TRUE(child.valid);
  ASSERT_TRUE(wait_until([&] { return process_exists(name); }));
  // Sampled over one second, so any positive share shows the loop is counted.
  EXPECT_GT(process_cpu_usage(name), 0.0);
  EXPECT_TRUE(kill_process_by_name(name));
}

// Freed heap below a block still in use goes back to the system when our own
// name is given; another name trims nothing here.
TEST(TrimProcessMemory, HandsOurOwnFreedHeapBack) {
  // The second field of statm is the resident size in pages, converted here to KiB.
  const auto resident_kib = [] {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
  };
  // 8192 blocks of 4000 bytes, about 31 MiB; blocks this small come from the heap, not from
  // separate mappings.
  constexpr int blocks = 8192;
  std::vector<char*> heap;
  for (int i = 0; i < blocks; ++i) {
    heap.push_back(static_cast<char*>(std::malloc(4000)));
    std::fill(heap.back(), heap.back() + 4000, 'x');
  }
  // The last block stays: the freed space below it is not the heap's top,
  // which free() would hand back by itself.
  char* pin = heap.back();
  heap.pop_back();
  for (char* b : heap) std::free(b);
  const auto own = process_name(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(own.has_value());
  const long before = resident_kib();
  // A name that is not ours trims nothing, so the resident size may drop by less than 8 MiB at
  // most.
  trim_process_memory(*own + "_not_us", ~std::uint64_t{0});
  const long after_other = resident_kib();
  // Our own name runs malloc_trim(0), which must hand back at least 16 MiB of the freed blocks.
  trim_process_memory(*own, ~std::uint64_t{0});
  const long after_own = resident_kib();
  std::free(pin);
  EXPECT_GT(after_other, before - 8 * 1024);
  EXPECT_LT(after_own, after_other - 16 * 1024);
}

TEST_F(Processes, RunAsDesktopUserFollowsTheDisplayOwner) {
  // Our own X display socket: its owner (us) is the desktop user when no login manager answers.
  const std::string number = std::to_string(600 + ::getpid() % 300);
  const std::string socket_path = "/tmp/.X11-unix/X" + number;
  fs::create_directories("/tmp/.X11-unix");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
  // bind creates the socket file owned by us, which from_x_socket then stats.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const char* old_display = ::getenv("DISPLAY");
  const std::string saved = old_display ? old_display : "";
  ::setenv("DISPLAY", (":" + number).c_str(), 1);

  // When logind reports an active graphical session, that session wins and the test skips after
  // cleanup.
  const auto session = find_desktop_session();
  if (session && session->display == ":" + number) {
    // We own the socket, so as_desktop_user returns the request unchanged and the child starts as
    // ourselves.
    EXPECT_EQ(session->uid, ::geteuid());
    const std::string name = "orbin_asuser_" + tag_;
    const process_record_t child = run_as_desktop_user(program("/bin/sleep", name), "30");
    EXPECT_TRUE(child.valid);
    EXPECT_TRUE(wait_until([&] { return process_exists(name); }));
    EXPECT_TRUE(kill_process_by_name(name));
  }
  ::close(fd);
  ::unlink(socket_path.c_str());
  // DISPLAY is restored before any skip, so later tests see the original environment.
  if (old_display) ::setenv("DISPLAY", saved.c_str(), 1); else ::unsetenv("DISPLAY");
  // The skip comes last, so the socket and DISPLAY are cleaned up on every path.
  if (!session || session->display != ":" + number) GTEST_SKIP() << "a login manager names another session";
}

TEST_F(Processes, SpawnAsAnotherUser) {
  // Switching to another uid and gid needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody";
  // Opens the folder to all, so the child running as nobody can create out.txt there.
  fs::permissions(dir_, fs::perms::all);
  spawn_request_t request;
  request.exe = program("/bin/sh", "orbin_nobody_" + tag_);
  // The script records the uid, gid and HOME it runs with, so the test can check that the
  // credentials and env were applied.
  request.argv = {request.exe, "-c", "id -u > out.txt; id -g >> out.txt; echo \"$HOME\" >> out.txt"};
  request.workdir = dir_.string();
  request.uid = nobody->pw_uid;
  request.gid = nobody->pw_gid;
  // An explicit env replaces child_environment(), so HOME must come out as this value.
  request.env = std::vector<std::string>{"HOME=/nonexistent-home", "PATH=/usr/bin:/bin"};
  const process_record_t child = spawn_process(request);
  ASSERT_TRUE(child.valid);
  ASSERT_TRUE(wait_until([&] { return child.exited(); }));
  EXPECT_EQ(read_file(dir_ / "out.txt"), std::to_string(nobody->pw_uid) + "\n" + std::to_string(nobody->pw_gid) +
                                         "\n/nonexistent-home\n");
}

}  // namespace
}  // namespace morvel
