// The one compact JSON writer of replies and page messages: no indentation,
// members in ascending order, bytes above 0x7F written as they are.
#pragma once

#include <json/json.h>

#include <string>

namespace morvel {

std::string write_compact(const Json::Value& value);

// Parses text as one JSON document: false on a syntax error, on nesting deeper
// than the reader allows, and on text after the document unless allow_trailing.
bool parse_json(const std::string& text, Json::Value& out, bool allow_trailing = false);

// For the window and message commands, which have always kept what a page's
// damaged text held before the damage: the document as far as the reader
// got (null when it got nothing). Throws, as the reader does, on nesting
// deeper than it allows.
Json::Value parse_json_as_far_as_valid(const std::string& text);

}  // namespace morvel
