#include "client/browser/page_text.h"

#include <cstdint>

namespace morvel::cef {

namespace {

// Callers pass at most 0x10FFFF, the largest a surrogate pair yields, so four bytes always
// suffice; U+00E9 gives 0xC3 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Four hex digits at s[i]; false when they are not.
bool hex4(std::string_view s, std::size_t i, std::uint32_t& value) {
  // The bounds are checked before any digit is read, so a short tail fails instead of reading past
  // s.
  if (i + 4 > s.size()) return false;
  value = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    const char c = s[k];
    value <<= 4;
    if (c >= '0' && c <= '9') value |= static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') value |= static_cast<std::uint32_t>(c - 'A' + 10);
    else return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> text_from_json_string(std::string_view s) {
  // Fewer than two characters fails here, which also keeps end = size - 1 from wrapping.
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::nullopt;
  constexpr std::uint32_t replacement = 0xFFFD;
  std::string out;
  out.reserve(s.size() - 2);
  const std::size_t end = s.size() - 1;
  for (std::size_t i = 1; i < end;) {
    const char c = s[i];
    // An unescaped quote inside means more than one literal, as in "a"b".
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    // A backslash just before the closing quote would escape it, so "\" fails.
    if (i + 1 >= end) return std::nullopt;
    const char e = s[i + 1];
    i += 2;
    switch (e) {
      case '"': out.push_back('"'); continue;
      case '\\': out.push_back('\\'); continue;
      case '/': out.push_back('/'); continue;
      case 'b': out.push_back('\b'); continue;
      case 'f': out.push_back('\f'); continue;
      case 'n': out.push_back('\n'); continue;
      case 'r': out.push_back('\r'); continue;
      case 't': out.push_back('\t'); continue;
      case 'u': break;
      default: return std::nullopt;
    }
    std::uint32_t unit = 0;
    // The four digits must lie before the closing quote, never on it.
    if (i + 4 > end || !hex4(s, i, unit)) return std::nullopt;
    i += 4;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      std::uint32_t low = 0;
      if (i + 6 <= end && s[i] == '\\' && s[i + 1] == 'u' && hex4(s, i + 2, low) && low >= 0xDC00 &&
          low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 6;
      } else {
        append_utf8(out, replacement);
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out, replacement);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

}  // namespace morvel::cef
