/*
 * Tests recent_log_entries on crafted text and recent_log on real files. The first test checks the
 * 10-second window, the 11-line count, equal time texts, bracket parsing and tab replacement. The
 * second writes texts of many shapes into a temporary base folder. It requires the block-by-block
 * read from the end of the file to give exactly the entries of parsing the whole text.
 */
#include "client/vantor/recent_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "client/bridge/json_text.h"

namespace morvel::vantor {
namespace {

TEST(RecentLog, TakesTheNewestLinesOfTheLastTenSeconds) {
  const std::string text =
      "[2026-03-01 09:59:40.000][info]too old\r\n"
      "[2026-03-01 10:00:00.100][info]eleven back, still in the window\r\n"
      "no time on this line\r\n"
      "[2026-03-01 10:00:01.000][warn]a\tb\tc\r\n"
      "[2026-03-01 10:00:01.000][warn]later line, same time text\r\n"
      "[2026-03-01 10:00:02.500][info]x[7]tail\r\n"
      "[not a time.5][info]unparsable time\r\n"
      "[2026-03-01 10:00:03.000][info]3\r\n"
      "[2026-03-01 10:00:04.000][info]4\r\n"
      "[2026-03-01 10:00:05.000][info]5\r\n"
      "[2026-03-01 10:00:06.000][info]6\r\n"
      "[2026-03-01 10:00:07.000][info]7\r\n"
      "[2026-03-01 10:00:12.000][info]newer than the newest? no: written out of order\r\n"
      "[2026-03-01 10:00:09.900][error]newest\r\n";
  const Json::Value entries = recent_log_entries(text);
  // The walk looks at 11 timed lines from the end: newest, 10:00:12 (after the
  // reference, excluded), 7..3, 02.5, two at 01.0 (one kept), 00.1 (9.8 s back).
  std::vector<std::string> times, infos, levels;
  for (const auto& e : entries) {
    times.push_back(e["time"].asString());
    levels.push_back(e["level"].asString());
    infos.push_back(e["info"].asString());
  }
  const std::vector<std::string> want_times = {
      "2026-03-01 10:00:00.100", "2026-03-01 10:00:01.000", "2026-03-01 10:00:02.500", "2026-03-01 10:00:03.000",
      "2026-03-01 10:00:04.000", "2026-03-01 10:00:05.000", "2026-03-01 10:00:06.000", "2026-03-01 10:00:07.000",
      "2026-03-01 10:00:09.900"};
  EXPECT_EQ(times, want_times);
  EXPECT_EQ(infos[1], "later line, same time text");  // of two equal time texts the newer is kept
  EXPECT_EQ(levels[1], "warn");
  EXPECT_EQ(levels[2], "7");       // level and info come from the last brackets
  EXPECT_EQ(infos[2], "tail");
  EXPECT_EQ(levels.back(), "error");
  // A single line that ends in CR alone: its tab becomes a space in info.
  EXPECT_EQ(write_compact(recent_log_entries("[2026-03-01 10:00:01.0][w]a\tb\r")),
            R"([{"info":"a b","level":"w","time":"2026-03-01 10:00:01.0"}])");
  // Empty text holds one empty line without a time, so there are no entries.
  EXPECT_EQ(recent_log_entries("").size(), 0u);
}

TEST(RecentLog, ReadsTheLogInPlaceFromItsEnd) {
  // The process id in the folder name keeps concurrent runs apart.
  const std::string dir = std::filesystem::temp_directory_path() / ("orbin-recent-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir + "/Vantor/logs");
  const std::string file = dir + "/Vantor/logs/vantor.log";
  std::vector<std::string> log;
  const auto log_fn = [&](logger::level_t, const std::string& m) { log.push_back(m); };

  // The file does not exist yet. Opening fails, and two lines are logged: the path, then the
  // failure.
  EXPECT_EQ(recent_log(dir + "/", log_fn).size(), 0u);  // nothing written yet
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "read file\xEF\xBC\x9A" + file);
  // An rfind at position 0 that returns 0 checks that the message begins with the failure prefix.
  EXPECT_EQ(log[1].rfind("read file failed\xEF\xBC\x9A", 0), 0u);

  // The entries are those of the whole text, however the lines fall on the
  // blocks read from the end.
  const auto timed = [](int second, std::size_t length) {
    char time[64];
    // second / 60 gives the minute and second % 60 the second: 3599 becomes 10:59:59.
    std::snprintf(time, sizeof time, "[2026-03-01 10:%02d:%02d.000][info]", second / 60, second % 60);
    return std::string(time) + std::string(length, 'x');
  };
  std::string many;
  // Each line is 93 bytes, so the text is about 3.7 MB, read through many doubling blocks. i %
  // 3600 repeats times, which gives many equal time texts.
  for (int i = 0; i < 40'000; ++i) many += timed(i % 3600, 60) + "\r\n";
  std::string long_lines;  // each longer than a block
  // Each line is longer than the first 64 KiB block, so a block may hold no CR, or only part of a
  // line.
  for (int i = 0; i < 14; ++i) long_lines += timed(i, 100'000) + "\r\n";
  std::string untimed_tail = many;  // the timed lines lie far back
  // The last 5000 lines carry no time. The walk reaches timed lines only after reading far back.
  for (int i = 0; i < 5'000; ++i) untimed_tail += "no time here, just text\r\n";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"small", "[2026-03-01 10:00:01.000][info]started\r\n"},
      {"many lines", many},
      {"lines longer than a block", long_lines},
      {"no CR at all", std::string(200'000, 'y') + timed(5, 10)},
      {"few timed lines at the end", untimed_tail},
      {"last line without CR", many + timed(3599, 3)},
      {"fewer than 11 timed lines", timed(1, 5) + "\r\n" + std::string(300'000, 'z') + "\r\n" + timed(2, 5)},
  };
  for (const auto& [name, text] : cases) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    // The expected entries come from parsing the entire text at once.
    const Json::Value want = recent_log_entries(text);
    EXPECT_EQ(write_compact(recent_log(dir + "/", log_fn)), write_compact(want)) << name;
    EXPECT_FALSE(want.empty()) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/vantor.log"));  // no copy beside the program
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace morvel::vantor
