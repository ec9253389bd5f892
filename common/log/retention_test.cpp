/*
 * Checks prune_folder against files whose modification times are set relative to a fixed now_, in
 * a fresh temporary folder for each test. It also checks that bad retention texts fall back to the
 * defaults, and that limits are taken key by key from the operator's files in order. The fixture's
 * file() and left() build the folder's contents and read them back as a set of names.
 */
#include "common/log/retention.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "common/testing/files.h"

namespace logger {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;

class RetentionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs and separate tests from sharing a folder.
    dir_ = fs::temp_directory_path() / ("retention_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears any leftovers from an earlier run that died before TearDown.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A file of `bytes` bytes last written `age` before now_.
  void file(const std::string& name, hours age, std::size_t bytes = 1) {
    morvel::testing::write_file(dir_ / name, std::string(bytes, 'x'));
    // Times are set from the same now_ that the tests pass to prune_folder, so each age is exact
    // and does not drift while a test runs.
    fs::last_write_time(dir_ / name, now_ - age);
  }

  std::set<std::string> left() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }

  fs::path dir_;
  const fs::file_time_type now_ = fs::file_time_type::clock::now();
};

TEST_F(RetentionTest, LimitsRemoveOldestFirst) {
  struct case_t {
    const char* what;
    retention_t rules;
    std::set<std::string> kept;
  };
  // The four files are 10 bytes each and aged 30 days, 15 days, 2 days and 1 hour. An age limit of
  // 14 days removes a and b. A count limit of 3 removes only a. Age 14 with count 1 removes a and
  // b for age, then c for count. An age limit of 1 day removes all but d, which stays even though
  // its 10 bytes exceed the 5-byte limit.
  const case_t cases[] = {
      {"no limits", {}, {"a.log", "b.log", "c.log", "d.log"}},
      {"age", {14, 0, 0}, {"c.log", "d.log"}},
      {"size", {0, 25, 0}, {"c.log", "d.log"}},
      {"count", {0, 0, 3}, {"b.log", "c.log", "d.log"}},
      {"age and count", {14, 0, 1}, {"d.log"}},
      // The newest file stays even when it alone breaks a limit.
      {"everything too old", {1, 5, 0}, {"d.log"}},
  };
  for (const auto& c : cases) {
    // Calling SetUp again empties the folder so that each case starts from the same four files.
    SetUp();
    file("a.log", hours(24 * 30), 10);
    file("b.log", hours(24 * 15), 10);
    file("c.log", hours(24 * 2), 10);
    file("d.log", hours(1), 10);
    const auto removed = prune_folder(dir_, ".log", c.rules, now_);
    EXPECT_EQ(left(), c.kept) << c.what;
    EXPECT_EQ(removed.size(), 4 - c.kept.size()) << c.what;
  }
}

TEST_F(RetentionTest, OnlyRegularFilesWithTheSuffixAreTouched) {
  file("old.log", hours(24 * 40));
  file("old.txt", hours(24 * 40));
  file("new.log", hours(0));
  // A directory whose name ends in .log and is old enough must be skipped as not a regular file.
  fs::create_directory(dir_ / "sub.log");
  fs::last_write_time(dir_ / "sub.log", now_ - hours(24 * 40));
  // A planted link to a file elsewhere: neither removed nor followed.
  const fs::path outside = dir_.string() + "_outside";
  morvel::testing::write_file(outside, "keep");
  fs::last_write_time(outside, now_ - hours(24 * 40));
  fs::create_symlink(outside, dir_ / "link.log");

  // With an age limit of one day only old.log qualifies. old.txt lacks the suffix, and new.log is
  // new.
  prune_folder(dir_, ".log", {1, 0, 0}, now_);
  EXPECT_EQ(left(), (std::set<std::string>{"old.txt", "new.log", "sub.log", "link.log"}));
  EXPECT_TRUE(fs::exists(outside));
  fs::remove(outside);
}

TEST(RetentionSettingsTest, TextsGiveLimitsOrDefaults) {
  EXPECT_EQ(log_retention_from_texts("", "").max_age_days, 14);
  EXPECT_EQ(log_retention_from_texts("", "").max_bytes, 200u << 20);
  EXPECT_EQ(dump_retention_from_texts("", "").max_files, 20u);
  EXPECT_EQ(log_retention_from_texts("3", "1").max_age_days, 3);
  EXPECT_EQ(log_retention_from_texts("3", "1").max_bytes, 1u << 20);
  EXPECT_EQ(dump_retention_from_texts("0", "5").max_age_days, 0);
  EXPECT_EQ(dump_retention_from_texts("0", "5").max_files, 5u);
  // Each text fails number_or in its own way: a negative value, a non-number, trailing text, a
  // leading space, and an overflow of int64.
  for (const char* bad : {"-1", "x", "7d", " 7", "99999999999999999999"}) {
    EXPECT_EQ(log_retention_from_texts(bad, bad).max_age_days, 14) << bad;
    EXPECT_EQ(log_retention_from_texts(bad, bad).max_bytes, 200u << 20) << bad;
    EXPECT_EQ(dump_retention_from_texts(bad, bad).max_files, 20u) << bad;
  }
}

TEST_F(RetentionTest, LimitsComeFromTheOperatorsFilesKeyByKey) {
  // A trailing '/' is added because retention_files expects install_dir to end in one.
  const std::string inst = (dir_ / "inst").string() + "/";
  const std::string etc = (dir_ / "etc").string() + "/";
  morvel::testing::write_file(inst + "config/config.ini", "[log]\nkeep_days=3\nmax_dumps=4\n");
  morvel::testing::write_file(etc + "config.ini", "[log]\nkeep_days=30\n");

  // Without the system-install marker only the installation's own file is listed.
  const auto portable = retention_files(inst, etc);
  EXPECT_EQ(portable, std::vector<std::string>{inst + "config/config.ini"}) << "a portable folder has no /etc layer";
  EXPECT_EQ(log_retention_from_files(portable).max_age_days, 3);
  EXPECT_EQ(dump_retention_from_files(portable).max_files, 4u);

  // The marker makes a system installation only when root owns it.
  morvel::testing::write_file(inst + "config/system-install", "");
  if (::geteuid() != 0) GTEST_SKIP() << "a system installation's marker is root's";
  const auto system = retention_files(inst, etc);
  // The etc file's keep_days of 30 beats the installation's 3. max_dumps appears only in the
  // installation file, so it gives 4. max_size_mb appears in neither file, so it gives the 200 MiB
  // default.
  EXPECT_EQ(log_retention_from_files(system).max_age_days, 30) << "the operator's folder first";
  EXPECT_EQ(dump_retention_from_files(system).max_files, 4u) << "then the installation's, key by key";
  EXPECT_EQ(log_retention_from_files(system).max_bytes, 200u << 20) << "then the default";
}

}  // namespace
}  // namespace logger
