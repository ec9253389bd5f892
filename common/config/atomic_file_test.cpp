/*
 * Checks the stale-temporary sweep that follows a successful write_file_atomic. The files are
 * named so that each one differs from a removable leftover of "c.ini" in only one respect, and the
 * expected listing shows exactly which ones the sweep keeps.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "common/config/atomic_file.h"

namespace morvel {
namespace {

namespace fs = std::filesystem;

// Pushes the file's modification time back by age, so the sweep's one-minute test can be passed or
// failed on purpose.
void put(const fs::path& file, const std::string& text, std::chrono::minutes age) {
  std::ofstream(file, std::ios::binary) << text;
  fs::last_write_time(file, fs::file_time_type::clock::now() - age);
}

std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(atomic_file, leftovers_of_killed_writers_go_and_nothing_else_does) {
  const fs::path dir = fs::temp_directory_path() / ("orbin_atomic_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // ".c.ini." plus six characters, untouched for five minutes: the only entry that should
  // disappear.
  put(dir / ".c.ini.Ab12Cd", "old leftover", std::chrono::minutes(5));
  // Same name shape but just written, like a concurrent writer's file, so it must stay.
  put(dir / ".c.ini.Xy34Zw", "a write in progress", std::chrono::minutes(0));
  put(dir / ".other.ini.Ab12Cd", "another file's", std::chrono::minutes(5));
  // Seven characters after the prefix instead of six, so it does not match the temporary name.
  put(dir / ".c.ini.toolong", "not ours", std::chrono::minutes(5));
  put(dir / "c.ini.Ab12Cd", "not hidden", std::chrono::minutes(5));

  ASSERT_TRUE(write_file_atomic(dir / "c.ini", "[s]\nk=v\n"));
  // The writer's own temporary file is gone too, because the rename turned it into c.ini.
  EXPECT_EQ(names(dir), (std::set<std::string>{".c.ini.Xy34Zw", ".other.ini.Ab12Cd", ".c.ini.toolong",
                                               "c.ini.Ab12Cd", "c.ini"}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace morvel
