/*
 * Turns a response body into one log-safe line. is_text first walks the whole body with
 * sequence_length to check that it is UTF-8 with no control bytes other than tab, CR and LF. A
 * body that fails gets only its size. A text body is returned whole, or cut to logged_body_bytes
 * at a character start and followed by its size, with one_line escaping line breaks and tabs.
 */
#include "common/http/body_summary.h"

namespace http {

namespace {

// Length of the UTF-8 sequence starting at text[at], 0 when it is not a
// valid one (overlong forms, surrogates and values past U+10FFFF included).
std::size_t sequence_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char c = byte(at);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned min = 0;
  unsigned value = 0;
  if ((c & 0xE0) == 0xC0) {
    n = 2, min = 0x80, value = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, min = 0x800, value = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, min = 0x10000, value = c & 0x07;
  } else {
    return 0;
  }
  // A lead byte whose sequence would run past the end counts as invalid, so a body cut off
  // mid-character is not text.
  if (at + n > text.size()) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return n;
}

bool is_text(std::string_view body) {
  for (std::size_t at = 0; at < body.size();) {
    const unsigned char c = static_cast<unsigned char>(body[at]);
    // Control bytes are refused here before decoding; bytes 0x80 and up go on to sequence_length.
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return false;
    const std::size_t n = sequence_length(body, at);
    if (n == 0) return false;
    at += n;
  }
  return true;
}

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string body_summary(std::string_view body) {
  const std::string size = std::to_string(body.size()) + " bytes";
  if (!is_text(body)) return "(" + size + ", not text)";
  if (body.size() <= logged_body_bytes) return one_line(body);
  // body.size() is over logged_body_bytes here, so body[cut] exists. If a 3-byte character starts
  // at 127, body[128] is a continuation byte, cut drops to 127 and the whole character is left
  // out. Because is_text accepted the body, a lead byte is at most three steps back.
  std::size_t cut = logged_body_bytes;
  // Back to the first byte of a character.
  while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
  return one_line(body.substr(0, cut)) + "... (" + size + ")";
}

}  // namespace http
