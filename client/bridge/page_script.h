// Builds the scripts that call a page function with one text argument.
// Every reply, push and message into a page goes through here, so the page
// function always receives exactly the text meant for it.
#pragma once

#include <string>
#include <string_view>

namespace morvel::cef {

// The text as a double-quoted JavaScript string literal: quotes, backslashes,
// control characters and U+2028/U+2029 are escaped; other UTF-8 passes through.
// Bytes that are not valid UTF-8 become U+FFFD, which is what a page would see
// for them anyway, but now deterministically.
std::string js_string_literal(std::string_view text);

// The string a page gets from js_string_literal(text), as UTF-8: the same
// text with each byte that is not valid UTF-8 replaced by U+FFFD.
std::string js_string_value(std::string_view text);

// Whether a page's callback name is one plain global name: ASCII letters,
// digits, '_' and '$', not starting with a digit, and no keyword (nor eval or
// arguments, whose call means more than a call). Such a callback can be
// called as a function; anything else is run as the script the page's
// callback name makes.
bool is_plain_function_name(std::string_view name);

// function_name("<text>") — the function name is the page's own and is used as given.
std::string make_call_script(const std::string& function_name, const std::string& text);

}  // namespace morvel::cef
