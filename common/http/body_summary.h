// What the log keeps of a response body: a fetched program or any large body
// would otherwise land in the log whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace http {

// Text bodies up to this many bytes are logged whole; longer ones by their
// first bytes (up to this many) and their size.
inline constexpr std::size_t logged_body_bytes = 128;

// A text body (UTF-8 without control characters other than tab and line
// breaks) of at most logged_body_bytes: itself, line breaks and tabs written
// as \r, \n, \t so the log line stays one line. A longer text body: its first
// bytes (cut at a character boundary), "..." and its size, as in
// "abc... (5000 bytes)". Any other body: its size only, "(5000 bytes, not text)".
std::string body_summary(std::string_view body);

}  // namespace http
