/*
 * Checks that status lines survive a round trip up to the largest 32-bit count, that malformed
 * ones are refused, and that the line reader joins pieces and stops at an overlong line.
 */
#include "updater/service/service_protocol.h"

#include <gtest/gtest.h>

namespace morvel::update_service {
namespace {

TEST(ServiceProtocolTest, StatusLinesRoundTripAndOddOnesAreRefused) {
  for (const report_t r : {report_t{update_stauts_t::checking, 0, 9}, report_t{update_stauts_t::replacing, 7, 9},
                           report_t{update_stauts_t::failed, 4294967295u, 0}}) {
    const std::string line = status_line(r);
    ASSERT_EQ(line.back(), '\n');
    const auto back = parse_status_line(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->status, r.status);
    EXPECT_EQ(back->current, r.current);
    EXPECT_EQ(back->total, r.total);
  }
  // Covers missing and extra fields, an unknown status, double and trailing spaces, a sign, a 2^32
  // overflow and a request line.
  for (const char* bad : {"", "status", "status 1 2", "status 4 0 0", "status 9 0 0", "status 1 2 3 4",
                          "status 1  2 3", "status -1 2 3", "status 1 2 4294967296", "status 1 2 3 ", "check"}) {
    EXPECT_FALSE(parse_status_line(bad)) << bad;
  }
  EXPECT_TRUE(is_final(update_stauts_t::finished));
  EXPECT_TRUE(is_final(update_stauts_t::failed));
  EXPECT_FALSE(is_final(update_stauts_t::replacing));
}

TEST(ServiceProtocolTest, LinesAreSplitAcrossPiecesAndBoundedInLength) {
  line_reader_t r;
  EXPECT_TRUE(r.feed("sta").empty());
  EXPECT_EQ(r.feed("tus 1 2 3\nstatus 3 3 3\nche"), (std::vector<std::string>{"status 1 2 3", "status 3 3 3"}));
  EXPECT_EQ(r.feed("ck\n"), std::vector<std::string>{"check"});
  line_reader_t longer;
  // max_line+1 bytes with no newline make the reader bad; the later newline then yields nothing.
  EXPECT_TRUE(longer.feed(std::string(max_line + 1, 'x')).empty());
  EXPECT_TRUE(longer.bad());
  EXPECT_TRUE(longer.feed("\n").empty());
}

}  // namespace
}  // namespace morvel::update_service
