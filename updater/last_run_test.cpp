/*
 * Tests the last-run record end to end: a run is written to a state folder, read back as text,
 * parsed and described in one line. The first test goes through record_last_run and checks the
 * exact text, the file's mode and the round trip through parse_last_run. The second feeds
 * parse_last_run a table of texts, valid and not, and compares the descriptions of the valid ones.
 */
#include "updater/last_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/testing/files.h"
#include "updater/manifest_trust.h"

namespace morvel {
namespace {

TEST(LastRun, RecordReadsBackAndWritesReadableForEveryone) {
  // The process id in the name keeps concurrent test runs apart, and remove_all clears a folder
  // left behind by a crashed run.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("last_run_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const last_run_t run{*parse_utc("2026-12-14T02:00:00Z"), true, false, 3, 4};
  // The folder does not exist at this point, so a true result means record_last_run created it as
  // well as the file.
  ASSERT_TRUE(record_last_run(dir.string() + "/", run));
  const std::string text = testing::read_file(dir / last_run_file);
  EXPECT_EQ(text, "when: 2026-12-14T02:00:00Z\nresult: finished\nfiles: 3/4\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir / last_run_file).c_str(), &st), 0);
  // Only the permission bits are compared: 0644 means every account may read the file and only its
  // owner may write it.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  const auto back = parse_last_run(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->when, run.when);
  EXPECT_TRUE(back->ok);
  EXPECT_EQ(back->current, 3u);
  EXPECT_EQ(back->total, 4u);
  EXPECT_EQ(describe_last_run(*back), "2026-12-14T02:00:00Z finished, 3 of 4 files");
  std::filesystem::remove_all(dir);
}

TEST(LastRun, Parsing) {
  struct case_t {
    const char* text;
    bool valid;
    const char* described;
  } cases[] = {
      {"when: 2026-01-02T03:04:05Z\nresult: failed\nfiles: 0/0\n", true, "2026-01-02T03:04:05Z failed, 0 of 0 files"},
      {"when: 2026-01-02T03:04:05Z\nresult: finished\nfiles: 0/0 up-to-date\n", true,
       "2026-01-02T03:04:05Z finished, already up to date"},
      {"when: 2026-01-02T03:04:05Z\nresult: finished\n", true, "2026-01-02T03:04:05Z finished, 0 of 0 files"},
      {"result: finished\nfiles: 1/1\n", false, ""},
      {"when: yesterday\nresult: finished\n", false, ""},
      {"when: 2026-01-02T03:04:05Z\nresult: maybe\n", false, ""},
      {"when: 2026-01-02T03:04:05Z\nresult: failed\nfiles: -1/2\n", false, ""},
      {"when: 2026-01-02T03:04:05Z\nresult: failed\nfiles: 99999999999/2\n", false, ""},
      {"", false, ""},
  };
  // Each case checks validity first and compares the description only for texts that parsed; the
  // last valid case has no files line and still describes as 0 of 0 files.
  for (const auto& c : cases) {
    const auto run = parse_last_run(c.text);
    EXPECT_EQ(run.has_value(), c.valid) << c.text;
    if (run) {
      EXPECT_EQ(describe_last_run(*run), c.described) << c.text;
    }
  }
}

}  // namespace
}  // namespace morvel
