/*
 * Tests parse_pop_params on a full object and on text that is not a JSON object, the throwing of
 * fields with the wrong type, and the exact compact text of simple_reply.
 */
#include "client/app/window_params.h"

#include <gtest/gtest.h>

namespace morvel::app {
namespace {

TEST(WindowParams, FieldsAndDefaults) {
  const pop_params_t p = parse_pop_params(
      R"({"title":"t","wnd_id":"w1","url":"x","location":"right_top","width":400,"height":300,)"
      R"("osr":true,"is_top":true,"is_taskbar_ico":false,"is_fullscreen":false})");
  EXPECT_EQ(p.wnd_id, "w1");
  EXPECT_EQ(p.location, "right_top");
  EXPECT_EQ(p.width, 400);
  EXPECT_TRUE(p.osr);
  EXPECT_TRUE(p.is_top);
  // is_resizing is absent from the input, so it reads as false.
  EXPECT_FALSE(p.is_resizing);
  // The last entry is cut off mid-object, so it fails to parse and reads as an empty object.
  for (const char* text : {"", "not json", "[1,2]", "42", "{\"wnd_id\":"}) {
    const pop_params_t d = parse_pop_params(text);
    EXPECT_EQ(d.wnd_id, "") << text;
    EXPECT_EQ(d.width, 0) << text;
    EXPECT_FALSE(d.osr) << text;
  }
}

TEST(WindowParams, WrongTypesThrow) {
  // Each text puts a value of the wrong kind in one field: text for a number, text for a bool, an
  // object for text.
  for (const char* text : {R"({"width":"abc"})", R"({"osr":"yes"})", R"({"wnd_id":{"a":1}})"}) {
    EXPECT_THROW(parse_pop_params(text), std::exception) << text;
  }
}

TEST(WindowParams, SimpleReply) {
  EXPECT_EQ(simple_reply(0, ""), R"({"code":0,"data":"","msg":""})");
  // The message passes through unchanged, with no escaping of its characters.
  EXPECT_EQ(simple_reply(-1, "CMainFrame::vantor_windownot find vantor window"),
            R"({"code":-1,"data":"","msg":"CMainFrame::vantor_windownot find vantor window"})");
}

}  // namespace
}  // namespace morvel::app
