// A reply travels into a real JavaScript engine as the page receives it and
// is read back with JSON.parse there.
#include <JavaScriptCore/JavaScript.h>
#include <gtest/gtest.h>

#include "client/bridge/page_script.h"
#include "client/services/reply.h"

namespace morvel {
namespace {

// Returns the script's result converted to a JavaScript string as UTF-8, or "<exception>" when
// evaluation throws, so a failed call can be told from any real value.
std::string evaluate(JSGlobalContextRef context, const std::string& script) {
  JSStringRef source = JSStringCreateWithUTF8CString(script.c_str());
  JSValueRef exception = nullptr;
  JSValueRef value = JSEvaluateScript(context, source, nullptr, nullptr, 0, &exception);
  JSStringRelease(source);
  if (exception) return "<exception>";
  JSStringRef text = JSValueToStringCopy(context, value, nullptr);
  std::string out(JSStringGetMaximumUTF8CStringSize(text), '\0');
  // The buffer is sized to the maximum UTF-8 length, and the call returns the bytes written
  // including the terminating NUL, hence the trim by one.
  out.resize(JSStringGetUTF8CString(text, out.data(), out.size()) - 1);
  JSStringRelease(text);
  return out;
}

TEST(reply_in_page, page_parses_back_exactly_the_values_of_the_reply) {
  // Each value holds something a careless carrier would break: quotes, backslashes, a line feed,
  // U+2028, embedded JSON text or non-ASCII characters.
  const std::string values[] = {
      "it's a \"quote\", a back\\slash, a line\nfeed and a \u2028 separator",
      "C:\\games\\",
      R"({"stored":"json","with":["\"quotes\""]})",
      "中文\t🎮",
  };
  for (const auto& value : values) {
    // A fresh context per value keeps a previous value's global got from satisfying the checks.
    JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
    evaluate(context, "var got; function onReply(text) { got = JSON.parse(text); }");
    Json::Value data(Json::objectValue);
    data["key"] = "k";
    data["val"] = value;
    // The value goes in as both msg and data.val, so a top-level string and a nested one are both
    // read back after make_call_script wraps the reply.
    const std::string script = cef::make_call_script("onReply", reply(-1, value, data));
    EXPECT_NE(evaluate(context, script), "<exception>") << script;
    EXPECT_EQ(evaluate(context, "got.msg"), value);
    EXPECT_EQ(evaluate(context, "got.data.val"), value);
    EXPECT_EQ(evaluate(context, "String(got.code)"), "-1");
    JSGlobalContextRelease(context);
  }
}

}  // namespace
}  // namespace morvel
