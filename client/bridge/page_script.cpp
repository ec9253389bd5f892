/*
 * Turns arbitrary bytes into JavaScript source by walking the input one UTF-8 sequence at a time:
 * the literal escapes what a string literal cannot hold, the value keeps the same characters
 * unescaped, and make_call_script wraps the literal in a call.
 */
#include "client/bridge/page_script.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "common/sys/utf8.h"

namespace morvel::cef {

std::string js_string_literal(std::string_view text) {
  static constexpr char hex_digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint32_t code = 0;
    const std::size_t length = utf8_sequence(text, i, code);
    // No sequence starts at i: that single byte becomes U+FFFD and the scan moves on by one byte,
    // so a run of bad bytes gives one replacement each.
    if (length == 0) {
      out.append("\\ufffd");
      ++i;
      continue;
    }
    switch (code) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      // Before ES2019 these two were line terminators that ended a string literal, so they are
      // always escaped.
      case 0x2028: out.append("\\u2028"); break;
      case 0x2029: out.append("\\u2029"); break;
      default:
        if (code < 0x20) {
          out.append("\\u00");
          out.push_back(hex_digits[code >> 4]);
          out.push_back(hex_digits[code & 0xF]);
        } else {
          // The original bytes of the sequence are copied, not re-encoded from code.
          out.append(text.substr(i, length));
        }
    }
    i += length;
  }
  out.push_back('"');
  return out;
}

std::string js_string_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = utf8_sequence(text, i);
    if (length == 0) {
      // The UTF-8 bytes of U+FFFD, matching the escape the literal uses for the same byte.
      out.append("\xef\xbf\xbd");
      ++i;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

bool is_plain_function_name(std::string_view name) {
  static constexpr std::array<std::string_view, 38> not_plain = {
      "arguments", "break",  "case",   "catch",    "class",    "const",  "continue", "debugger",
      "default",   "delete", "do",     "else",     "enum",     "eval",   "export",   "extends",
      "false",     "finally", "for",   "function", "if",       "import", "in",       "instanceof",
      "new",       "null",   "return", "super",    "switch",   "this",   "throw",    "true",
      "try",       "typeof", "var",    "void",     "while",    "with"};
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (const char c : name) {
    // ASCII only, so any byte above 0x7F, as in a UTF-8 name, fails.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
    if (!ok) return false;
  }
  return std::find(not_plain.begin(), not_plain.end(), name) == not_plain.end();
}

std::string make_call_script(const std::string& function_name, const std::string& text) {
  std::string script;
  // Two parentheses and two quotes beyond the texts; escapes may still grow the string.
  script.reserve(function_name.size() + text.size() + 4);
  script.append(function_name).append("(").append(js_string_literal(text)).append(")");
  return script;
}

}  // namespace morvel::cef
