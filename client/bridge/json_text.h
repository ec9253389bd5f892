// The one compact JSON writer of replies and page messages: no indentation,
// members in ascending order, bytes above 0x7F written as they are.
#pragma once

#include <json/json.h>

#include <string>

namespace morvel {

std::string write_compact(const Json::Value& value);

}  // namespace morvel
