// The capture helper's report lines: what the helper writes reads back the
// same, and nothing a broken or hostile helper writes gets through or makes
// the reader hold more than one line.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "client/netdiag/capture_report.h"
#include "client/netdiag/ip_head.h"

namespace morvel::netdiag {
namespace {

TEST(CaptureReport, RecordsReadBackAsWritten) {
  const std::vector<report_record_t> records = {
      {protocol_tcp, true, ::inet_addr("127.0.0.1"), 40000, ::inet_addr("127.0.0.1"), 80, 1000},
      {protocol_udp, false, ::inet_addr("10.1.1.5"), 0, ::inet_addr("255.255.255.255"), 65535, 0},
      {protocol_tcp, false, 0, 1, ::inet_addr("192.168.0.1"), 443, report_bytes_max},
  };
  for (const auto& r : records) {
    const std::string line = format_report(r);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_LT(line.size(), report_line_max);
    EXPECT_EQ(parse_report(std::string_view(line).substr(0, line.size() - 1)), r) << line;
  }
  EXPECT_EQ(format_report(records[0]), "T S 127.0.0.1 40000 127.0.0.1 80 1000\n");
}

TEST(CaptureReport, AnythingInexactIsRefused) {
  const char* bad[] = {
      "",
      "T S 127.0.0.1 40000 127.0.0.1 80",            // a field short
      "T S 127.0.0.1 40000 127.0.0.1 80 1000 7",     // a field more
      "T S 127.0.0.1 40000 127.0.0.1 80 1000 ",      // trailing space
      "T  S 127.0.0.1 40000 127.0.0.1 80 1000",      // double space
      "X S 127.0.0.1 40000 127.0.0.1 80 1000",       // protocol
      "T Q 127.0.0.1 40000 127.0.0.1 80 1000",       // direction
      "T S 127.1 40000 127.0.0.1 80 1000",           // short address form
      "T S 127.0.0.256 40000 127.0.0.1 80 1000",     // address out of range
      "T S ::1 40000 127.0.0.1 80 1000",             // not IPv4
      "T S 127.0.0.1 65536 127.0.0.1 80 1000",       // port out of range
      "T S 127.0.0.1 -1 127.0.0.1 80 1000",          // sign
      "T S 127.0.0.1 +1 127.0.0.1 80 1000",          // sign
      "T S 127.0.0.1 040000 127.0.0.1 80 1000",      // leading zero
      "T S 127.0.0.1 40000 127.0.0.1 80 100000000",  // bytes out of range
      "T S 127.0.0.1 40000 127.0.0.1 80 0x10",       // not decimal
      "T S 127.0.0.1 40000 127.0.0.1 80 10\r",       // carriage return
      "orbin_capture 1",
  };
  for (const char* line : bad) EXPECT_FALSE(parse_report(line)) << line;
  const std::string with_nul("T S 127.0.0.1 40000 127.0.0.1 80 1\0", 35);
  EXPECT_FALSE(parse_report(with_nul));
}

TEST(CaptureReport, WhatIsAcceptedIsExactlyWhatTheHelperWrites) {
  // Random lines over the record's alphabet: any line accepted must be the
  // one canonical text of its record.
  std::mt19937 random(20261213);
  const std::string alphabet = "TURS0123456789. .:-+x0000111";
  const std::vector<std::string> seeds = {"T S 127.0.0.1 40000 127.0.0.1 80 1000", "U R 10.1.1.5 53 10.9.9.9 53 7"};
  std::size_t accepted = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string line = seeds[i % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = random() % (line.size() + 1);
      const char c = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0: line.insert(line.begin() + static_cast<long>(at), c); break;
        case 1: if (at < line.size()) line.erase(at, 1); break;
        default: if (at < line.size()) line[at] = c; break;
      }
    }
    if (const auto r = parse_report(line)) {
      ++accepted;
      ASSERT_EQ(format_report(*r), line + "\n");
    }
  }
  EXPECT_GT(accepted, 0u);  // the edits do reach other valid lines
}

TEST(CaptureReport, FailureReasonsArePrintableAndShort) {
  EXPECT_EQ(format_failure("packet socket: Operation not permitted"), "E packet socket: Operation not permitted\n");
  EXPECT_EQ(parse_failure("E packet socket: Operation not permitted"), "packet socket: Operation not permitted");
  EXPECT_EQ(parse_failure("E a\x1b[2Jb\x7f"), "a?[2Jb?");
  EXPECT_EQ(parse_failure("E " + std::string(500, 'x'))->size(), 100u);
  EXPECT_FALSE(parse_failure("T S 127.0.0.1 40000 127.0.0.1 80 1000"));
  EXPECT_FALSE(parse_failure("E"));
}

TEST(CaptureReport, LinesAcrossReadsAndOverlongLinesDropped) {
  std::vector<std::string> lines;
  report_lines_t reader([&](std::string_view l) { lines.emplace_back(l); });
  const std::string text = "first\nsec";
  reader.feed(text.data(), text.size());
  EXPECT_EQ(lines, std::vector<std::string>{"first"});
  const std::string rest = "ond\n" + std::string(report_line_max, 'y');
  reader.feed(rest.data(), rest.size());
  // A line of any length, in any number of pieces, is dropped whole.
  for (int i = 0; i < 1000; ++i) reader.feed(rest.data() + 4, rest.size() - 4);
  const std::string end = "tail\nlast\n";
  reader.feed(end.data(), end.size());
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "last"}));
  EXPECT_EQ(reader.overlong(), 1u);
  // The longest line that passes: report_line_max bytes with its line feed.
  const std::string longest = std::string(report_line_max - 1, 'z') + "\n";
  reader.feed(longest.data(), longest.size());
  EXPECT_EQ(lines.back().size(), report_line_max - 1);
}

TEST(IpHead, RefusesWhatCannotBeCounted) {
  std::vector<std::uint8_t> p(ip_head_bytes, 0);
  p[0] = 0x45;
  p[9] = protocol_tcp;
  p[3] = 30;  // total below the headers it claims
  auto parsed = parse_ip_head(p.data(), p.size());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->counted_bytes, 0u);
  EXPECT_FALSE(parse_ip_head(p.data(), p.size() - 1));
  EXPECT_FALSE(parse_ip_head(nullptr, 0));
  p[0] = 0x65;
  EXPECT_FALSE(parse_ip_head(p.data(), p.size()));  // IPv6
  p[0] = 0x45;
  p[9] = 1;
  EXPECT_FALSE(parse_ip_head(p.data(), p.size()));  // ICMP
  p[9] = protocol_udp;
  p[7] = 1;
  EXPECT_FALSE(parse_ip_head(p.data(), p.size()));  // a later fragment
}

}  // namespace
}  // namespace morvel::netdiag
