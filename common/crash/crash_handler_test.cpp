/*
 * Tests the report naming helpers directly, then checks the installed handler end to end by
 * running a victim program in a child process. Each child runs a copy of the program placed in a
 * fresh temporary folder, so a report written beside the executable lands in that folder's Dump/.
 * The test then reads the child's wait status and the report files. The cases cover a fault on a
 * worker thread, abort, stack overflow on the main thread and on a started thread, a reused or
 * blocked Dump folder, and a folder named on the command line.
 */
#include "common/crash/crash_handler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/testing/files.h"

namespace fs = std::filesystem;
using morvel::testing::read_file;

namespace {

// 2024-03-05 14:07:09, since tm_year counts from 1900 and tm_mon from 0 (2 gives month 03).
TEST(CrashNameTest, FollowsTheNamingRules) {
  std::tm when{};
  when.tm_year = 2024 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 5;
  when.tm_hour = 14;
  when.tm_min = 7;
  when.tm_sec = 9;
  const struct {
    const char* exe;
    const char* version;
    const char* path;
  } cases[] = {
      {"/opt/client/orbin_cli", "1.0.2.15", "/opt/client/Dump/orbin_cli[1.0.2.15]-20240305140709.dmp"},
      {"/opt/client/update.bin", "", "/opt/client/Dump/update[0.0.0.0]-20240305140709.dmp"},
      {"/a.b/tool", "3.1", "/a.b/Dump/tool[3.1]-20240305140709.dmp"},
      {"orbin_cli", "1.0", "Dump/Crash[1.0]-20240305140709.dmp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(morvel::crash_dump_path(c.exe, c.version, when), c.path) << c.exe;
  }
}


// The stamps have a fixed width of 14 digits, so string order equals time order and the test can
// bracket a report's stamp with plain comparisons.
std::string local_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
  return text;
}

class CrashRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orbin-crash-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place and creates the folder, so each test gets a folder of
    // its own.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The error_code overload keeps TearDown from throwing when removal fails.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Copies the program into the test's folder (the report goes beside it),
  // runs it with mode and answers its wait status.
  int run(const fs::path& program, const std::string& mode, fs::path* copy, const std::string& folder = "") {
    *copy = dir_ / program.filename();
    fs::copy_file(program, *copy, fs::copy_options::overwrite_existing);
    const pid_t pid = fork();
    if (pid == 0) {
      // This runs in the child: a zero core limit keeps the dying victim from leaving a core file,
      // and stderr goes to /dev/null.
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      freopen("/dev/null", "w", stderr);
      if (folder.empty()) {
        execl(copy->c_str(), copy->c_str(), mode.c_str(), static_cast<char*>(nullptr));
      } else {
        execl(copy->c_str(), copy->c_str(), mode.c_str(), folder.c_str(), static_cast<char*>(nullptr));
      }
      // This is reached only when exec fails; a normal exit with 127 then fails the WIFSIGNALED
      // assertions.
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }

  std::vector<fs::path> reports() const {
    std::vector<fs::path> found;
    if (fs::is_directory(dir_ / "Dump")) {
      for (const auto& entry : fs::directory_iterator(dir_ / "Dump")) found.push_back(entry.path());
    }
    // directory_iterator gives no fixed order, so the entries are sorted to keep the list stable.
    std::sort(found.begin(), found.end());
    return found;
  }

  fs::path dir_;
};

TEST_F(CrashRunTest, WritesReportAndDiesBySignal) {
  const struct {
    const char* program;
    const char* version;
    const char* mode;
    int signal;
    const char* signal_line;
    const char* origin;  // a fault names its address, a sent signal its sender
  } cases[] = {
      {CRASH_VICTIM, "2.7.1.8", "segv-thread", SIGSEGV, "signal: 11 SIGSEGV\n", "\naddress: 0x"},
      {CRASH_VICTIM_PLAIN, "0.0.0.0", "abort", SIGABRT, "signal: 6 SIGABRT\n", "\nsender: "},
      // Only the alternate stack lets the handler run at all here.
      {CRASH_VICTIM, "2.7.1.8", "overflow", SIGSEGV, "signal: 11 SIGSEGV\n", "\naddress: 0x"},
      {CRASH_VICTIM, "2.7.1.8", "overflow-thread", SIGSEGV, "signal: 11 SIGSEGV\n", "\naddress: 0x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    fs::remove_all(dir_ / "Dump");
    fs::path copy;
    // before and after bracket the time the child ran; the stamp in the report's name must fall
    // between them.
    const std::string before = local_stamp();
    const int status = run(c.program, c.mode, &copy);
    const std::string after = local_stamp();
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);

    const auto found = reports();
    ASSERT_EQ(found.size(), 1u);
    const std::string name = found[0].filename().string();
    std::smatch m;
    // The dots of the version are escaped so that they match only literal dots.
    const std::regex pattern(copy.filename().string() + "\\[" + std::regex_replace(c.version, std::regex("\\."), "\\.") +
                             "\\]-(\\d{14})\\.dmp");
    ASSERT_TRUE(std::regex_match(name, m, pattern)) << name;
    EXPECT_LE(before, m[1].str());
    EXPECT_GE(after, m[1].str());

    const std::string report = read_file(found[0]);
    EXPECT_NE(report.find("program: " + copy.string() + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find(std::string("version: ") + c.version + "\n"), std::string::npos);
    EXPECT_NE(report.find(c.signal_line), std::string::npos);
    EXPECT_NE(report.find(c.origin), std::string::npos);
    EXPECT_NE(report.find("\nregisters:\n"), std::string::npos);
#if defined(__x86_64__)
    EXPECT_NE(report.find("\n  rip 0x"), std::string::npos);
#endif
    // Frames of the program itself, resolved to its file and an offset.
    const auto trace = report.find("\nbacktrace:\n");
    const auto modules = report.find("\nmodules:\n");
    ASSERT_NE(trace, std::string::npos);
    ASSERT_NE(modules, std::string::npos);
    // At least one frame must resolve to " <copy path>+0x<offset>", that is, to a point inside the
    // executable's own mapping.
    EXPECT_NE(report.substr(trace, modules - trace).find(" " + copy.string() + "+0x"), std::string::npos) << report;
    // The module map is the process's own mapping list.
    EXPECT_NE(report.find(" " + copy.string() + "\n", modules), std::string::npos);
  }
}

TEST_F(CrashRunTest, FaultOnSecondThreadIsReportedFromThatThread) {
  fs::path copy;
  const int status = run(CRASH_VICTIM, "segv-thread", &copy);
  ASSERT_TRUE(WIFSIGNALED(status));
  const auto found = reports();
  ASSERT_EQ(found.size(), 1u);
  const std::string report = read_file(found[0]);
  // The victim stores through address 0x40, and hex() pads it to 16 digits.
  EXPECT_NE(report.find("\naddress: 0x0000000000000040\n"), std::string::npos) << report;
  std::smatch pid, thread;
  ASSERT_TRUE(std::regex_search(report, pid, std::regex("\npid: (\\d+)\n")));
  ASSERT_TRUE(std::regex_search(report, thread, std::regex("\nthread: (\\d+)\n")));
  // The fault happens on a worker thread, whose thread id differs from the process id.
  EXPECT_NE(pid[1].str(), thread[1].str());
}

TEST_F(CrashRunTest, ExistingFolderIsReusedAndBlockedFolderSkipsTheReport) {
  fs::path copy;
  // A Dump folder that already exists must be reused, and the file already in it must be kept
  // beside the new report, giving two entries.
  fs::create_directories(dir_ / "Dump");
  std::ofstream(dir_ / "Dump" / "earlier.dmp") << "kept";
  ASSERT_TRUE(WIFSIGNALED(run(CRASH_VICTIM, "abort", &copy)));
  EXPECT_EQ(reports().size(), 2u);
  EXPECT_EQ(read_file(dir_ / "Dump" / "earlier.dmp"), "kept");

  // A file where the folder should be: no report, and the process still
  // ends by its signal.
  fs::remove_all(dir_ / "Dump");
  // A regular file named Dump makes the folder unusable, so the report is skipped, the file is
  // left untouched, and the process still ends by SIGABRT.
  std::ofstream(dir_ / "Dump") << "not a folder";
  const int status = run(CRASH_VICTIM, "abort", &copy);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  EXPECT_EQ(read_file(dir_ / "Dump"), "not a folder");
}

TEST_F(CrashRunTest, ANamedFolderGetsAPrivateReport) {
  // A system installation keeps reports in the user's own state folder.
  const fs::path state = dir_ / "state";
  fs::create_directories(state);
  fs::path copy;
  // The folder argument ends in '/', which install_crash_handler needs before it sets any report
  // path.
  ASSERT_TRUE(WIFSIGNALED(run(CRASH_VICTIM, "abort", &copy, (state / "Dump/").string())));
  EXPECT_TRUE(reports().empty()) << "nothing beside the program";
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(state / "Dump")) found.push_back(entry.path());
  ASSERT_EQ(found.size(), 1u);
  // symlink_status checks the report entry itself, which must be 0600 inside a 0700 folder.
  EXPECT_EQ(fs::symlink_status(found[0]).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(state / "Dump").permissions(), fs::perms::owner_all);
}

}  // namespace
