#include "client/bridge/page_script.h"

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
      case 0x2028: out.append("\\u2028"); break;
      case 0x2029: out.append("\\u2029"); break;
      default:
        if (code < 0x20) {
          out.append("\\u00");
          out.push_back(hex_digits[code >> 4]);
          out.push_back(hex_digits[code & 0xF]);
        } else {
          out.append(text.substr(i, length));
        }
    }
    i += length;
  }
  out.push_back('"');
  return out;
}

std::string make_call_script(const std::string& function_name, const std::string& text) {
  std::string script;
  script.reserve(function_name.size() + text.size() + 4);
  script.append(function_name).append("(").append(js_string_literal(text)).append(")");
  return script;
}

}  // namespace morvel::cef
