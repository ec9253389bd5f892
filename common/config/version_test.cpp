#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/config/version.h"

namespace morvel {
namespace {

// This test program is stamped with "3, 1, 4, 15" by its build.
TEST(Version, StampedProgram) {
  EXPECT_EQ(app_version(), "3.1.4.15");
  EXPECT_EQ(file_version("/proc/self/exe"), "3.1.4.15");
}

TEST(Version, FilesWithoutNote) {
  const auto text = std::filesystem::temp_directory_path() / "orbin_version_plain.txt";
  std::ofstream(text) << "\x7f" "ELF but not really";
  EXPECT_EQ(file_version(text.string()), "0.0.0.0");
  std::filesystem::remove(text);
  EXPECT_EQ(file_version("/no/such/file"), "0.0.0.0");
  // A real ELF program built by someone else carries no note of ours.
  EXPECT_EQ(file_version("/bin/sh"), "0.0.0.0");
}

}  // namespace
}  // namespace morvel
