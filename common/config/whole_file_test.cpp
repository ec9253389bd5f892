#include "common/config/whole_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "common/config/ini.h"

namespace morvel {
namespace {

namespace fs = std::filesystem;

TEST(WholeFile, ReadsFilesAndFailsWithoutThrowingWhereAStreamThrows) {
  const fs::path dir = fs::temp_directory_path() / ("orbin_whole_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string big(100000, 'x');
  std::ofstream(dir / "f.txt", std::ios::binary) << std::string("a\0b", 3) << big;

  std::string out = "old";
  EXPECT_TRUE(read_whole_file(dir / "f.txt", out));
  EXPECT_EQ(out, std::string("a\0b", 3) + big);
  // A folder opens but its read fails: a stream threw from inside its buffer.
  out = "old";
  EXPECT_FALSE(read_whole_file(dir, out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(read_whole_file(dir / "missing", out));
  EXPECT_FALSE(read_whole_file(dir / "missing").size());
  EXPECT_NE(read_whole_file("/proc/self/stat").find(std::to_string(::getpid())), std::string::npos);
  // The ini reader given a folder answers its default.
  EXPECT_EQ(ini_read_file(dir.string(), "s", "k", "def"), "def");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace morvel
