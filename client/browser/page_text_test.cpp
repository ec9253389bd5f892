/*
 * Checks text_from_json_string against a table of literals and the UTF-8 each must give: every
 * simple escape, a kept NUL, an escaped pair, and lone surrogates in each position. It then checks
 * a list of inputs that must give no value.
 */
#include <gtest/gtest.h>

#include "client/browser/page_text.h"

namespace morvel::cef {
namespace {

TEST(page_text, decodes_the_json_form_of_a_page_string_whole) {
  using namespace std::string_literals;
  // Expected texts are std::string, so "a\0b"s keeps its NUL byte.
  const struct {
    const char* literal;
    std::string text;
  } cases[] = {
      {R"("")", ""},
      {R"("plain 中文 😀")", "plain 中文 😀"},
      {R"("q\"b\\s\/n\nr\rt\tb\bf\f")", "q\"b\\s/n\nr\rt\tb\bf\f"},
      {R"("a\u0000b")", "a\0b"s},                       // NUL kept
      {R"("\ud83d\ude00")", "😀"},                       // escaped pair
      {R"("x\ud800y")", "x\xEF\xBF\xBDy"},               // lone high surrogate
      {R"("x\udfffy")", "x\xEF\xBF\xBDy"},               // lone low surrogate
      {R"("\ud800\ud800\udc00")", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {R"("end\ud800")", "end\xEF\xBF\xBD"},
      {R"("\u00e9\u4E2D")", "é中"},
  };
  for (const auto& c : cases) {
    const auto text = text_from_json_string(c.literal);
    ASSERT_TRUE(text) << c.literal;
    EXPECT_EQ(*text, c.text) << c.literal;
  }
  // Each rejection path is hit: missing quotes, an inner quote, a dangling backslash, an unknown
  // escape, short or non-hex digits, and an array.
  for (const char* bad : {"", "\"", "abc", "\"a\"b\"", "\"\\\"", "\"\\x\"", "\"\\u12\"", "\"\\u12G4\"", "[\"a\"]"}) {
    EXPECT_FALSE(text_from_json_string(bad)) << bad;
  }
}

}  // namespace
}  // namespace morvel::cef
