// The standard reply of page commands and the reading of their JSON parameters.
#pragma once

#include <json/json.h>

#include "client/bridge/json_text.h"

#include <string>

namespace morvel {

// The text handed back when the reply itself cannot be built.
inline constexpr const char* reply_fallback = R"({ "code": -1,"msg" : "unkown","data":"" })";

// {"code":…,"data":…,"msg":…}: compact, keys ascending, bytes above 0x7F
// unchanged, no line feed. With data_as_text the data is first written as
// compact JSON and carried as a string. The reply is not escaped for any
// script: the page script builder carries it as a proper string literal.
std::string make_reply(int code, const std::string& msg, const Json::Value& data, bool data_as_text = false);

// reply(c, m, d) with data_as_text unset.
inline std::string reply(int code, const std::string& msg, const Json::Value& data) {
  return make_reply(code, msg, data, false);
}

// A field of a parameter object as text: absent or null reads as "", numbers
// and booleans as their decimal text or "true"/"false". Throws
// std::runtime_error when the parameter is not an object or the field holds
// an object or array.
std::string field_text(const Json::Value& param, const char* name);

}  // namespace morvel
