// Page texts on their way to the client. The engine hands a page's string
// over as UTF-8 only up to its first NUL or lone surrogate, silently cutting
// the rest; its JSON form has neither raw, so the extension takes that form
// and decodes it here, whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvel::cef {

// The text of one JSON string literal (quotes included) as UTF-8: escapes
// decoded, \u0000 kept as a NUL byte, a lone surrogate turned into U+FFFD as
// the page's own encoders do. No value for anything that is not exactly one
// string literal.
std::optional<std::string> text_from_json_string(std::string_view literal);

}  // namespace morvel::cef
