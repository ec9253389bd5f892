#include <gtest/gtest.h>

#include "common/sys/text.h"

namespace morvel {
namespace {

TEST(Text, TextToFlag) {
  struct row_t { const char* text; bool want; };
  const row_t rows[] = {
      {"1", true},     {"01", true},   {"257", true},  {"2", false},        {"0", false},
      {"true", true},  {"True", false}, {"TRUE", false}, {"", false},       {"on", false},
      {" 1", true},    {"1abc", true},  {"+1", true},   {"-255", true},      {"-1", false},
      {"4294967297", false},  // out of 32-bit range, and not "true"
      {"4294967041", true},   // 0xFFFFFF01
  };
  for (const auto& r : rows) EXPECT_EQ(text_to_flag(r.text), r.want) << '"' << r.text << '"';
}

TEST(Text, GbkRoundTrip) {
  const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87 abc";  // "中文 abc"
  const std::string gbk = to_gbk(utf8);
  EXPECT_EQ(gbk, "\xD6\xD0\xCE\xC4 abc");
  EXPECT_EQ(from_gbk(gbk), utf8);
  EXPECT_EQ(to_gbk("\xFF\xFE bad"), "");      // not UTF-8
  EXPECT_EQ(from_gbk("\xD6"), "");            // cut in the middle of a character
  EXPECT_EQ(to_gbk("\xF0\x9F\x98\x80"), "");  // no GBK form
}

TEST(Text, Utf8Checks) {
  EXPECT_EQ(to_utf8("\xE4\xB8\xAD"), "\xE4\xB8\xAD");
  EXPECT_EQ(to_utf8("\xC0\xAF"), "");        // overlong
  EXPECT_EQ(from_utf8("\xED\xA0\x80"), "");  // surrogate
  EXPECT_EQ(utf16_length("a\xE4\xB8\xAD\xF0\x9F\x98\x80"), 4u);
  EXPECT_EQ(utf16le_to_utf8(std::string("a\0\x2D\x4E\x3D\xD8\x00\xDE", 8)), "a\xE4\xB8\xAD\xF0\x9F\x98\x80");
  EXPECT_EQ(utf16le_to_utf8(std::string("\x3D\xD8", 2)), "");  // lone high surrogate
}

}  // namespace
}  // namespace morvel
