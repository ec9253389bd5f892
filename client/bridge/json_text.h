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

}  // namespace morvel
