// Text conversions and the boolean-text rule.
//
// The program's text is UTF-8. GBK (code page 936) is converted for real, for
// data that is GBK by format. A failed conversion gives the empty text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvel {

// UTF-8 -> GBK.
std::string to_gbk(std::string_view utf8);
// GBK -> UTF-8.
std::string from_gbk(std::string_view gbk);
// The text itself when it is valid UTF-8, else the empty text.
std::string to_utf8(std::string_view text);
std::string from_utf8(std::string_view utf8);

bool is_valid_utf8(std::string_view text);

// Length of a UTF-8 text in UTF-16 code units (the unit of the fixed limits on
// argument texts); invalid bytes count one each.
std::size_t utf16_length(std::string_view utf8);

// UTF-16LE bytes (without BOM) -> UTF-8; empty on malformed input.
std::string utf16le_to_utf8(std::string_view bytes);

// True when the text reads as an unsigned 32-bit decimal number (leading blanks
// and a sign allowed, trailing text ignored, a minus sign negating modulo 2^32)
// whose lowest 8 bits equal 1, so "1", "01" and "257"; when it does not read as
// such a number (or is out of range), true only for exactly "true".
bool text_to_flag(std::string_view text);

}  // namespace morvel
