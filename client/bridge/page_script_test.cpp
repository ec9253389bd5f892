/*
 * Feeds the generated scripts to a real JavaScriptCore context and reads back what the page
 * function cb received, so escaping is judged by an engine rather than by string comparison. Each
 * case gets a fresh context.
 */
#include "client/bridge/page_script.h"

#include <JavaScriptCore/JavaScript.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace morvel::cef {
namespace {

// A real JavaScript engine with a page function `cb` that keeps its argument.
class js_engine_t {
 public:
  js_engine_t() : context_(JSGlobalContextCreate(nullptr)) {
    // got starts undefined, so a script that never calls cb reads back as the marker text.
    EXPECT_TRUE(evaluate("var got = undefined; function cb(x) { got = x; }").has_value());
  }
  ~js_engine_t() { JSGlobalContextRelease(context_); }

  // Runs the script and returns `got` as UTF-8, or nothing when the script threw.
  std::optional<std::string> evaluate(const std::string& script) {
    JSStringRef source = JSStringCreateWithUTF8CString(script.c_str());
    JSValueRef exception = nullptr;
    // A syntax error in the generated literal also shows up here as an exception.
    JSEvaluateScript(context_, source, nullptr, nullptr, 0, &exception);
    JSStringRelease(source);
    if (exception) return std::nullopt;
    // A non-string got is reported by a marker text instead of being converted.
    return read_string("typeof got === 'string' ? got : '<not a string>'");
  }

  // The UTF-16 code units of `got`, as the page sees them, joined by commas.
  std::string code_units() { return *read_string("Array.from(got, c => c.charCodeAt(0).toString(16)).join(',')"); }

 private:
  std::optional<std::string> read_string(const std::string& expression) {
    JSStringRef source = JSStringCreateWithUTF8CString(expression.c_str());
    // A null value means the expression threw.
    JSValueRef value = JSEvaluateScript(context_, source, nullptr, nullptr, 0, nullptr);
    JSStringRelease(source);
    if (!value) return std::nullopt;
    JSStringRef text = JSValueToStringCopy(context_, value, nullptr);
    std::string out(JSStringGetMaximumUTF8CStringSize(text), '\0');
    // The returned count includes the terminating zero, hence the minus one.
    out.resize(JSStringGetUTF8CString(text, out.data(), out.size()) - 1);
    JSStringRelease(text);
    return out;
  }

  JSGlobalContextRef context_;
};

TEST(page_script, simple_reply_has_the_expected_shape) {
  EXPECT_EQ(make_call_script("onResult", "1"), "onResult(\"1\")");
  EXPECT_EQ(make_call_script("cb", ""), "cb(\"\")");
  EXPECT_EQ(make_call_script("cb", R"({"code":0,"data":"","msg":""})"),
            R"(cb("{\"code\":0,\"data\":\"\",\"msg\":\"\"}"))");
}

TEST(page_script, page_function_receives_exactly_the_text) {
  const std::string cases[] = {
      "it's a \"quote\" \\ back\nslash\u2028line\u2029para",
      "ends with a backslash \\",
      R"({"code":0,"data":{"path":"C:\\games\\a.exe","say":"\"hi\""},"msg":"it's"})",
      "tab\tcr\rbs\bff\fnul\x01\x1f",
      std::string("nul\0inside", 10),
      "中文 text 🎮 and </script><!--",
      "')-alert(1)-('",
      "\");throw 1;//",
  };
  for (const auto& text : cases) {
    // A fresh engine per case, so got cannot carry over from an earlier case.
    js_engine_t engine;
    const auto got = engine.evaluate(make_call_script("cb", text));
    ASSERT_TRUE(got.has_value()) << make_call_script("cb", text);
    // A zero byte would cut the C string read_string goes through, so that case is checked by code
    // units: the ten bytes of the case, each one unit, zero included.
    if (text.find('\0') == std::string::npos) {
      EXPECT_EQ(*got, text);
    } else {
      EXPECT_EQ(engine.code_units(), "6e,75,6c,0,69,6e,73,69,64,65");
    }
  }
}

TEST(page_script, invalid_utf8_reaches_the_page_as_replacement_characters) {
  const std::string cases[] = {"a\xff" "b", "\xc0\xaf", "\xed\xa0\x80", "cut\xe4\xb8"};
  for (const auto& text : cases) {
    const std::string script = make_call_script("cb", text);
    js_engine_t engine;
    const auto got = engine.evaluate(script);
    ASSERT_TRUE(got.has_value()) << script;
    // Every case holds bytes that are not valid UTF-8, so the page's string must contain at least
    // one U+FFFD.
    EXPECT_NE(got->find("\xef\xbf\xbd"), std::string::npos) << script;
    // The literal itself stays pure UTF-8 text.
    EXPECT_EQ(js_string_literal(text).find('\xff'), std::string::npos);
  }
}

// A reply may reach the page as a call with a ready string instead of this
// script: the string must be the one the script gives.
TEST(page_script, the_text_value_is_what_the_literal_gives_the_page) {
  // These include invalid bytes and the empty string; each page result must equal js_string_value,
  // the text a caller would hand the page directly.
  const std::string cases[] = {"plain", "a\xff" "b", "\xc0\xaf", "\xed\xa0\x80", "cut\xe4\xb8", "\"\\\n\u2028",
                               "中文 🎮", "\xf4\x90\x80\x80", ""};
  for (const auto& text : cases) {
    js_engine_t engine;
    const auto got = engine.evaluate(make_call_script("cb", text));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, js_string_value(text)) << make_call_script("cb", text);
  }
}

TEST(page_script, plain_function_names) {
  // let and async are accepted: they are not in the rejected list.
  for (const char* name : {"cb", "$", "_x1", "onReply", "let", "async"}) EXPECT_TRUE(is_plain_function_name(name)) << name;
  // Member access, calls, spaces, keywords, eval, arguments and non-ASCII bytes are all refused.
  for (const char* name : {"", "1a", "obj.fn", "a[0]", "cb()", "new", "typeof", "this", "eval", "arguments", "a b",
                           "\xe4\xb8\xad"})
    EXPECT_FALSE(is_plain_function_name(name)) << name;
}

}  // namespace
}  // namespace morvel::cef
