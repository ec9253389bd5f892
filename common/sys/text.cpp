/*
 * Implements the UTF-8 checks and UTF-16 conversions of text.h on top of utf8_sequence, plus the
 * text-to-flag rule. to_utf8 and from_utf8 only validate and never convert. utf16_length walks the
 * text one sequence at a time. utf16le_to_utf8 reads 16-bit units, joins surrogate pairs and
 * re-encodes each code point with append_utf8.
 */
#include "common/sys/text.h"

#include "common/sys/utf8.h"

#include <cstdint>

namespace morvel {

namespace {

// The range picks 1 to 4 bytes; U+4E2D is below 0x10000, so it gives three bytes, E4 B8 AD.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = utf8_sequence(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string to_utf8(std::string_view text) { return is_valid_utf8(text) ? std::string(text) : std::string(); }
std::string from_utf8(std::string_view utf8) { return to_utf8(utf8); }

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t len = utf8_sequence(utf8, i);
    // A four-byte sequence lies above U+FFFF and needs a surrogate pair, hence two units; "a", a
    // 3-byte and a 4-byte sequence give 1+1+2 = 4.
    units += len == 4 ? 2 : 1;
    // An invalid byte advances by one, so the loop always moves forward.
    i += len == 0 ? 1 : len;
  }
  return units;
}

std::string utf16le_to_utf8(std::string_view bytes) {
  // An odd byte count cannot be whole units, so the result is empty.
  if (bytes.size() % 2 != 0) return {};
  std::string out;
  out.reserve(bytes.size());
  const auto unit = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]) |
                                      (static_cast<unsigned char>(bytes[i + 1]) << 8));
  };
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    std::uint32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate needs a low one right after it; a missing or wrong second unit empties
      // the whole result, as does a lone low surrogate.
      if (i + 3 >= bytes.size()) return {};
      const std::uint32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return {};
      // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return {};
    }
    append_utf8(out, cp);
  }
  return out;
}

bool text_to_flag(std::string_view text) {
  // The number rule of the standard unsigned conversion with a 32-bit result.
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint64_t value = 0;
  std::size_t digits = 0;
  bool out_of_range = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    // Clamping keeps value * 10 from overflowing the 64-bit accumulator on long digit runs; once
    // out of range, only the literal "true" can match.
    if (value > 0xFFFFFFFFull) out_of_range = true, value = 0xFFFFFFFFull;
  }
  if (digits == 0 || out_of_range) return text == "true";
  std::uint32_t n = static_cast<std::uint32_t>(value);
  // A minus sign negates modulo 2^32: "-255" gives 0xFFFFFF01, whose low byte is 1, so the result
  // is true.
  if (negative) n = static_cast<std::uint32_t>(0u - n);
  // Only the lowest 8 bits count: 257 is 0x101, so true; 2 and 0 give false.
  return (n & 0xFFu) == 1u;
}

}  // namespace morvel
