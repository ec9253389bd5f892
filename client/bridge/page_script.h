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

// function_name("<text>") — the function name is the page's own and is used as given.
std::string make_call_script(const std::string& function_name, const std::string& text);

}  // namespace morvel::cef
