// When a start-up run may leave the network behind: the client's wholeness
// and the start bound's two limits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "common/http/testing/test_ca.h"
#include "common/testing/files.h"
#include "updater/client_whole.h"
#include "updater/start_bound.h"

namespace morvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::write_file;

TEST(ClientWholeTest, OnlyARunnableWholeProgramCounts) {
  http::testing::temp_dir_t dir;
  const std::string elf = read_file(fs::path("/proc/self/exe"));
  ASSERT_GT(elf.size(), 4096u);
  const auto exec = fs::perms::owner_all;
  const struct {
    const char* name;
    std::string content;  // empty name content: nothing written
    fs::perms mode;
    bool whole;
  } cases[] = {
      {"program", elf, exec, true},
      {"script", "#!/bin/sh\nexit 0\n", exec, true},
      {"cut program", elf.substr(0, elf.size() / 2), exec, false},
      {"only the header", elf.substr(0, 64), exec, false},
      {"not executable", elf, fs::perms::owner_read | fs::perms::owner_write, false},
      {"empty", "", exec, false},
      {"text", "hello", exec, false},
  };
  for (const auto& c : cases) {
    const fs::path p = dir.path() / c.name;
    write_file(p, c.content);
    fs::permissions(p, c.mode);
    EXPECT_EQ(client_whole(p.string()), c.whole) << c.name;
  }
  EXPECT_FALSE(client_whole((dir.path() / "missing").string()));
  fs::create_directories(dir.path() / "folder");
  EXPECT_FALSE(client_whole((dir.path() / "folder").string()));
  // A link to a whole program is followed, as starting it would.
  fs::create_symlink(dir.path() / "program", dir.path() / "link");
  EXPECT_TRUE(client_whole((dir.path() / "link").string()));
}

TEST(StartBoundTest, ChecksShareOneBudgetAndADownloadMustKeepARate) {
  auto now = start_bound_t::clock_t::time_point{};
  start_bound_t bound(10s, [&] { return now; });
  // Only time inside checks counts, across both manifests of a start.
  bound.begin_checks();
  now += 6s;
  bound.end_checks();
  now += 60s;  // a download between them
  EXPECT_FALSE(bound.checks_over());
  bound.begin_checks();
  now += 3999ms;
  EXPECT_FALSE(bound.checks_over());
  now += 1ms;
  EXPECT_TRUE(bound.checks_over());
  bound.end_checks();
  EXPECT_TRUE(bound.checks_over());
  // Each span of the bound must bring 1 KiB/s on average: 10 KiB in 10 s.
  bound.begin_download();
  now += 9s;
  bound.received(10 * 1024);
  EXPECT_FALSE(bound.download_stalled());
  now += 1s;
  EXPECT_FALSE(bound.download_stalled());  // enough: the next span starts
  now += 5s;
  bound.received(10 * 1024 - 1);  // a trickle, just too slow
  now += 5s;
  EXPECT_TRUE(bound.download_stalled());
  EXPECT_TRUE(bound.download_stalled());  // and stays so
  bound.begin_download();  // silence
  now += 10s;
  EXPECT_TRUE(bound.download_stalled());
  EXPECT_FALSE(bound.gave_up());
  bound.note_gave_up();
  EXPECT_TRUE(bound.gave_up());
}

}  // namespace
}  // namespace morvel
