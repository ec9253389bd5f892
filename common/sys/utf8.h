// Decoding one UTF-8 sequence, strictly: overlong forms, surrogates and values
// above U+10FFFF are invalid. Header-only so that layers which link nothing
// else of the system utilities can share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace morvel {

// Length of the valid UTF-8 sequence starting at s[i] (its code point in
// code), or 0 when the bytes there are not one.
inline std::size_t utf8_sequence(std::string_view s, std::size_t i, std::uint32_t& code) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  if (c < 0x80) {
    code = c;
    return 1;
  }
  std::size_t len;
  std::uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
  else return 0;
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  code = cp;
  return len;
}

inline std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  std::uint32_t code = 0;
  return utf8_sequence(s, i, code);
}

}  // namespace morvel
