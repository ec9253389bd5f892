/*
 * Tests the daily file sink against real files in a temporary folder named after the process: file
 * names and midnight, appending across restarts, folder and file modes, refusing a link, the size
 * cap, timed and explicit flushes, per-line flushing in a killed child, the midnight switch and a
 * folder that cannot be created. A clock the test sets by hand fixes which day's file is used. The
 * timing task is started only where a test needs its scheduled flush or switch to run. Otherwise
 * lines stay buffered until flush is called or the objects are destroyed.
 */
#include "common/log/per_day_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "common/testing/files.h"

namespace {

namespace fs = std::filesystem;
using clock_point = std::chrono::system_clock::time_point;
using namespace std::chrono_literals;

using morvel::testing::read_file;

// A clock the test moves by hand; read from the timing task's thread too.
struct test_clock_t {
  // Guards now, because the timing task's thread reads it through func while the test thread calls
  // set.
  std::mutex mutex;
  clock_point now;

  void set(clock_point when) {
    std::lock_guard lock(mutex);
    now = when;
  }
  logger::sink::per_day_file_t::clock_func_t func() {
    // Captures this, so the clock must outlive every sink given the function; as a fixture member
    // it outlives each test's objects.
    return [this] {
      std::lock_guard lock(mutex);
      return now;
    };
  }
};

// Polls until `pred` holds; the bound only guards against a hang.
template <class Pred>
bool eventually(Pred pred) {
  // 2000 polls 10 ms apart bound the wait at about 20 seconds.
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

class PerDayFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent runs of the test binary out of each other's folders.
    base_ = fs::temp_directory_path() / ("per_day_file_test-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    // An hour ago: the first flush is due at once when the task starts.
    clock_.set(std::chrono::system_clock::now() - 1h);
  }
  void TearDown() override { fs::remove_all(base_); }

  fs::path today_file(const std::string& name) {
    // Reads the same clock the sink uses, so the path matches the file the sink opened.
    return logger::sink::daily_file_path(base_.string(), name, clock_.func()());
  }

  fs::path base_;
  test_clock_t clock_;
};

TEST_F(PerDayFile, FileNameAndMidnight) {
  std::tm local{};
  local.tm_year = 2024 - 1900;
  // tm_mon 2 is March, so this is 23:59:59 on 31 March 2024, the last second of the month.
  local.tm_mon = 2;
  local.tm_mday = 31;
  local.tm_hour = 23;
  local.tm_min = 59;
  local.tm_sec = 59;
  local.tm_isdst = -1;
  const auto last_second = std::chrono::system_clock::from_time_t(std::mktime(&local));
  EXPECT_EQ(fs::path("/inst/log/web-20240331.log"), logger::sink::daily_file_path("/inst/", "web", last_second));
  // A trailing slash on the base gives the same path.
  EXPECT_EQ(fs::path("/inst/log/web-20240331.log"), logger::sink::daily_file_path("/inst", "web", last_second));

  const auto midnight = logger::sink::next_local_midnight(last_second);
  // The day after 31 March normalises to 1 April.
  EXPECT_EQ(fs::path("x/log/a-20240401.log"), logger::sink::daily_file_path("x/", "a", midnight));
  EXPECT_EQ(midnight, logger::sink::next_local_midnight(midnight - 1h));
  // At midnight itself the next midnight is a day later, not the same instant.
  EXPECT_GT(logger::sink::next_local_midnight(midnight), midnight);  // strictly after
}

TEST_F(PerDayFile, WritesAndAppendsAcrossRestarts) {
  // Two runs, one after the other, each with its own task, logger and sink, write to the same
  // day's file.
  for (const char* message : {"first run", "second run"}) {
    task::timing_task_t timing(logger::null_log());
    logger::logger_t log(false);
    logger::sink::per_day_file_t file(log, timing, base_.string(), clock_.func());
    file.start("orbin_cli");
    log.write(logger::level_t::info, message);
    log.write(logger::level_t::debug, "hidden");
  }  // everything released: the file is closed
  const std::string text = read_file(today_file("orbin_cli"));
  const auto first = text.find("] [info] first run\n");
  const auto second = text.find("] [info] second run\n");
  ASSERT_NE(std::string::npos, first) << text;
  ASSERT_NE(std::string::npos, second) << text;
  // The second run appended after the first instead of truncating the file.
  EXPECT_LT(first, second);
  EXPECT_EQ(std::string::npos, text.find("hidden"));
  EXPECT_EQ(std::string::npos, text.find('\r'));
}

TEST_F(PerDayFile, PrivateFileAndFolderAndNoLinkFollowed) {
  const fs::path path = today_file("orbin_cli");
  fs::create_directories(path.parent_path());
  // The folder starts wide open, so the later check shows that the sink narrowed it itself.
  fs::permissions(path.parent_path(), fs::perms::all);
  // Another account's link by today's name, aimed at a file of the victim's.
  const fs::path victim = base_ / "victim";
  std::ofstream(victim) << "keep";
  // With O_NOFOLLOW the open fails on this link, the stream is left failed and the line is lost.
  fs::create_symlink(victim, path);
  {
    task::timing_task_t timing(logger::null_log());
    logger::logger_t log(false);
    logger::sink::per_day_file_t file(log, timing, base_.string(), clock_.func());
    file.start("orbin_cli");
    log.write(logger::level_t::info, "through the link?");
  }
  EXPECT_EQ(read_file(victim), "keep");
  // Owner-only permissions (0700) on the folder.
  EXPECT_EQ(fs::status(path.parent_path()).permissions(), fs::perms::owner_all);

  fs::remove(path);
  {
    task::timing_task_t timing(logger::null_log());
    logger::logger_t log(false);
    logger::sink::per_day_file_t file(log, timing, base_.string(), clock_.func());
    file.start("orbin_cli");
    log.write(logger::level_t::info, "mine");
  }
  EXPECT_NE(read_file(path).find("mine"), std::string::npos);
  // symlink_status reads the path itself, which is now a regular file with the 0600 mode passed to
  // open.
  EXPECT_EQ(fs::symlink_status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(PerDayFile, SizeLimitDropsLinesOnlyPastTenMebibytes) {
  struct limit_case {
    std::uintmax_t size;
    bool written;
  };
  // The check is size > max_file_bytes, so a file of exactly 10'485'760 bytes still takes lines
  // and one byte more drops them.
  for (const limit_case c : {limit_case{logger::sink::max_file_bytes, true},
                             limit_case{logger::sink::max_file_bytes + 1, false}}) {
    const fs::path path = today_file("web");
    fs::create_directories(path.parent_path());
    { std::ofstream(path, std::ios::trunc); }
    fs::resize_file(path, c.size);  // sparse: costs no disk
    {
      task::timing_task_t timing(logger::null_log());
      logger::logger_t log(false);
      logger::sink::per_day_file_t file(log, timing, base_.string(), clock_.func());
      file.start("web");
      log.write(logger::level_t::info, "one");
      // Still buffered, so the size on disk is unchanged and this one passes too.
      log.write(logger::level_t::info, "two");
    }
    // The stamp has a fixed width, so this line is as long as each written one; "one" and "two"
    // are both three characters.
    const std::uintmax_t line_bytes = logger::logger_t::build_line(0, logger::level_t::info, "one").size();
    EXPECT_EQ(c.written ? c.size + 2 * line_bytes : c.size, fs::file_size(path)) << "size " << c.size;
  }
}

TEST_F(PerDayFile, FlushMakesLinesVisible) {
  task::timing_task_t timing(logger::null_log());
  logger::logger_t log(false);
  logger::sink::per_day_file_t file(log, timing, base_.string(), clock_.func());
  file.start("local_svr");
  log.write(logger::level_t::warning, "buffered until flushed");
  const fs::path path = today_file("local_svr");
  // The line is still in the stream's buffer and the task has not run, so nothing is on disk.
  EXPECT_EQ(0u, fs::file_size(path));  // not started: no flush yet
  timing.start();
  // Polled because the flush runs on the task's thread.
  EXPECT_TRUE(eventually([&] { return read_file(path).find("buffered until flushed") != std::string::npos; }));
  timing.stop();
}

TEST_F(PerDayFile, ExplicitFlushWritesAtOnceAndBeforeStartIsHarmless) {
  task::timing_task_t timing(logger::null_log());  // never started: only flush() writes
  logger::logger_t log(false);
  logger::sink::per_day_file_t file(log, timing, base_.string(), clock_.func());
  // With no file open yet, this does nothing.
  file.flush();  // nothing open yet
  file.start("orbin_cli");
  log.write(logger::level_t::info, "main process quit");
  const fs::path path = today_file("orbin_cli");
  // The task never starts, so until the explicit flush the file stays empty.
  EXPECT_EQ(0u, fs::file_size(path));
  file.flush();
  EXPECT_NE(read_file(path).find("main process quit"), std::string::npos);
}

// A process ended with SIGKILL (the updater, by its successor) keeps the lines
// it wrote only when each went to disk at once.
TEST_F(PerDayFile, LinesOfAKilledProcessSurviveOnlyWhenFlushedEachLine) {
  for (const bool each_line : {false, true}) {
    const std::string name = each_line ? "each_line" : "buffered";
    // A child per case, so SIGKILL ends only it and skips the destructors whose close would flush
    // the file.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      task::timing_task_t timing(logger::null_log());  // never started: no periodic flush
      logger::logger_t log(false);
      logger::sink::per_day_file_t file(log, timing, base_.string(), clock_.func());
      file.start(name);
      if (each_line) file.flush_each_line();
      log.write(logger::level_t::info, "replace file[a]");
      ::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));
    // Buffered, the line dies with the process; flushed on each line, it is already on disk.
    EXPECT_EQ(each_line, read_file(today_file(name)).find("replace file[a]") != std::string::npos) << name;
  }
}

TEST_F(PerDayFile, MidnightSwitchesToTheNewDaysFile) {
  // Just before a midnight that has already passed in real time, so the
  // switch is due as soon as the task runs.
  const auto midnight = logger::sink::next_local_midnight(std::chrono::system_clock::now() - 24h);
  // One second before a midnight already past, so start opens the old day's file and schedules the
  // switch for that midnight.
  clock_.set(midnight - 1s);
  const fs::path old_path = today_file("updator");
  fs::path new_path;
  {
    task::timing_task_t timing(logger::null_log());
    logger::logger_t log(false);
    logger::sink::per_day_file_t file(log, timing, base_.string(), clock_.func());
    file.start("updator");
    log.write(logger::level_t::info, "before midnight");

    // The switch reads the clock when it opens the next file, so moving the clock here gives the
    // new file the next day's date.
    clock_.set(midnight + 1s);
    new_path = today_file("updator");
    ASSERT_NE(old_path, new_path);
    timing.start();
    // The new day's file appears only once the switch has opened it.
    ASSERT_TRUE(eventually([&] { return fs::exists(new_path); }));
    timing.stop();  // waits for the switch to finish
    // Written after the switch, so only the new generation's sink writes it.
    log.write(logger::level_t::info, "after midnight");
  }
  const std::string old_text = read_file(old_path);
  const std::string new_text = read_file(new_path);
  EXPECT_NE(std::string::npos, old_text.find("before midnight"));
  EXPECT_EQ(std::string::npos, old_text.find("after midnight"));
  EXPECT_NE(std::string::npos, new_text.find("after midnight"));
  EXPECT_EQ(std::string::npos, new_text.find("before midnight"));
}

TEST_F(PerDayFile, UncreatableFolderFailsStart) {
  fs::create_directories(base_);
  { std::ofstream(base_ / "log") << "a file where the folder should be"; }
  task::timing_task_t timing(logger::null_log());
  logger::logger_t log(false);
  logger::sink::per_day_file_t file(log, timing, base_.string(), clock_.func());
  // The file's constructor throws and start lets the error pass out.
  EXPECT_THROW(file.start("orbin_cli"), fs::filesystem_error);
}

}  // namespace
