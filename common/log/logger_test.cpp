/*
 * Tests format's substitution and its error on a missing argument, the exact line layout, the
 * verbose filter with sink order and removal, and sink changes while other threads write.
 */
#include "common/log/logger.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Every format call runs while the table is built, so one throwing row would fail the whole test
// rather than a single row.
struct format_case {
  std::string expected;
  std::string actual;
};

TEST(LoggerFormat, SubstitutionRules) {
  const format_case cases[] = {
      {"try ping ip=10.0.0.1,try_cnt=3", logger::format("try ping ip=%s,try_cnt=%d", "10.0.0.1", 3)},
      {"100% done", logger::format("%d%% done", 100)},
      {"no args 50%", logger::format("no args 50%")},  // no arguments: passed unchanged
      {"a=1 b=x", logger::format("a=%s b=%u", 1, "x")},
      {"width 74d", logger::format("width %04d", 7)},  // flags are not interpreted: "%0" consumes, "4d" stays
      {"left 1", logger::format("left %s", 1, 2, 3)},
      {"", logger::format("")},
      {"-5 and 18446744073709551615", logger::format("%d and %u", -5, UINT64_MAX)},
  };
  // The index is streamed so a failing row can be identified.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].expected, cases[i].actual) << "case " << i;
  }
}

TEST(LoggerFormat, MissingArgumentRaises) {
  try {
    (void)logger::format("%s and %s", "one");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("invalid format string: missing arguments", e.what());
  }
  EXPECT_THROW((void)logger::format("%d%", 1), std::runtime_error);
}

TEST(Logger, LineFormat) {
  // tm_year counts from 1900 and tm_mon from 0, so this is 2024-03-02 09:05:03 local time;
  // tm_isdst -1 lets mktime settle daylight saving, so localtime_r returns the same wall time.
  std::tm t{};
  t.tm_year = 124;
  t.tm_mon = 2;
  t.tm_mday = 2;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 3;
  t.tm_isdst = -1;
  std::time_t when = std::mktime(&t);
  EXPECT_EQ("[2024-03-02 09:05:03] [info] start local server...\n",
            logger::logger_t::build_line(when, logger::level_t::info, "start local server..."));
}

TEST(Logger, VerboseFilterAndSinkOrder) {
  for (bool verbose : {false, true}) {
    logger::logger_t log(verbose);
    std::vector<std::string> seen;
    // find(']') finds the end of the stamp and +2 skips "] ", leaving "[level] m\n" prefixed with
    // the sink's number.
    auto first = log.add_sink([&](const std::string& l) { seen.push_back("1" + l.substr(l.find(']') + 2)); });
    auto second = log.add_sink([&](const std::string& l) { seen.push_back("2" + l.substr(l.find(']') + 2)); });
    EXPECT_EQ(first + 1, second);
    auto f = log.log_func();
    for (int lv = 0; lv <= 6; ++lv) f(static_cast<logger::level_t>(lv), "m");
    // Without verbose, trace and debug are dropped, which leaves levels 2 to 6: five of them, each
    // seen by both sinks.
    const std::size_t levels = verbose ? 7 : 5;
    ASSERT_EQ(levels * 2, seen.size());
    EXPECT_EQ(std::string("1[") + (verbose ? "trace" : "info") + "] m\n", seen[0]);
    // Both sinks receive the same line, the first sink before the second.
    EXPECT_EQ(seen[0].substr(1), seen[1].substr(1));
    EXPECT_EQ('2', seen[1][0]);
    log.remove_sink(first);
    seen.clear();
    f(logger::level_t::critical, "x");
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("2[critical] x\n", seen[0]);
  }
}

TEST(Logger, SinksChangeWhileOtherThreadsWrite) {
  logger::logger_t log(false);
  std::atomic<int> lines{0};
  log.add_sink([&](const std::string&) { ++lines; });
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  // Four writers loop without pause, each taking a fresh snapshot on every write while the main
  // thread keeps swapping the map.
  for (int i = 0; i < 4; ++i)
    writers.emplace_back([&] {
      while (!stop) log.write(logger::level_t::info, "line");
    });
  // Keep changing the sink map until the writers have demonstrably written meanwhile.
  for (int i = 0; i < 2000 || lines.load() < 1000; ++i) log.remove_sink(log.add_sink([](const std::string&) {}));
  stop = true;
  for (auto& t : writers) t.join();
  // Counted by the one sink that stays registered throughout.
  EXPECT_GT(lines.load(), 0);
}

}  // namespace
