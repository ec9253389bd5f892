/*
 * Pins reply texts byte for byte, parse_json's acceptance of whole documents only, and
 * field_text's conversions. The make_reply cases fix sorted keys, compactness and plain JSON
 * escaping. They also show bytes above 0x7F passing unchanged and data_as_text nesting the data as
 * a JSON string. Every reply is also checked for the absence of a raw line feed.
 */
#include "client/services/reply.h"

#include <gtest/gtest.h>

namespace morvel {
namespace {

TEST(make_reply, writes_compact_sorted_replies_without_script_escaping) {
  Json::Value object(Json::objectValue);
  object["x"] = 2;
  object["a"] = "b";
  struct case_t {
    std::string got;
    std::string expected;
  };
  // object was filled x first and a second, yet its text is {"a":"b","x":2}: keys come out sorted
  // whatever the insertion order. With data_as_text the empty string becomes "\"\"", a string
  // holding two quote characters.
  const case_t cases[] = {
      {reply(0, "", ""), R"({"code":0,"data":"","msg":""})"},
      {reply(0, "", Json::Value()), R"({"code":0,"data":null,"msg":""})"},
      {reply(-1, "write ini fail", "write ini fail"), R"({"code":-1,"data":"write ini fail","msg":"write ini fail"})"},
      {reply(0, "", object), R"({"code":0,"data":{"a":"b","x":2},"msg":""})"},
      // A quote keeps exactly one backslash: the page script carries the reply safely.
      {reply(-1, "say \"hi\"", "C:\\dir\\"), R"({"code":-1,"data":"C:\\dir\\","msg":"say \"hi\""})"},
      {reply(0, "a\nb\tc", ""), R"({"code":0,"data":"","msg":"a\nb\tc"})"},
      {reply(0, "中文", "\xff"), "{\"code\":0,\"data\":\"\xff\",\"msg\":\"中文\"}"},
      {make_reply(-1, "morvel::base_api_t::run_game{", "", true), R"({"code":-1,"data":"\"\"","msg":"morvel::base_api_t::run_game{"})"},
      {make_reply(0, "", object, true), R"({"code":0,"data":"{\"a\":\"b\",\"x\":2}","msg":""})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got, c.expected);
    // Whatever the input, each reply must stay on a single line.
    EXPECT_EQ(c.got.find('\n'), std::string::npos);
  }
}

TEST(parse_json, takes_one_whole_document) {
  // Refused are empty text, an unclosed brace, trailing text after a complete document, a leading
  // invalid byte, and 100000 nested brackets. The last one shows that deep nesting fails rather
  // than being accepted.
  const std::pair<std::string, bool> cases[] = {
      {R"({"key":"a"})", true}, {"[1,2]", true}, {"5", true}, {"\"s\"", true}, {" {} ", true},
      {"", false},              {"{", false},    {"not json", false}, {"{} x", false},
      {"\xff{}", false},        {std::string(100000, '['), false},
  };
  for (const auto& [text, ok] : cases) {
    Json::Value value;
    EXPECT_EQ(parse_json(text, value), ok) << text.substr(0, 20);
  }
}

TEST(field_text, reads_text_numbers_and_flags_and_refuses_containers) {
  Json::Value param;
  ASSERT_TRUE(parse_json(R"({"s":"x","i":-3,"u":7,"d":1.5,"t":true,"f":false,"n":null,"o":{},"a":[]})", param));
  EXPECT_EQ(field_text(param, "s"), "x");
  EXPECT_EQ(field_text(param, "i"), "-3");
  EXPECT_EQ(field_text(param, "u"), "7");
  EXPECT_EQ(field_text(param, "d"), "1.5");
  EXPECT_EQ(field_text(param, "t"), "true");
  EXPECT_EQ(field_text(param, "f"), "false");
  EXPECT_EQ(field_text(param, "n"), "");
  EXPECT_EQ(field_text(param, "missing"), "");
  EXPECT_THROW(field_text(param, "o"), std::runtime_error);
  EXPECT_THROW(field_text(param, "a"), std::runtime_error);
  // A non-object parameter throws before any field is looked up, whether it is a number or an
  // array.
  EXPECT_THROW(field_text(Json::Value(5), "s"), std::runtime_error);
  EXPECT_THROW(field_text(Json::Value(Json::arrayValue), "s"), std::runtime_error);
}

}  // namespace
}  // namespace morvel
