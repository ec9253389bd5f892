/*
 * Builds the one-line JSON reply of page commands and reads text fields from their parameter
 * objects. make_reply writes code, msg and data with write_compact and drops line feeds. If that
 * throws, it retries with code -1 and the exception's message. If the retry throws too,
 * reply_fallback is returned unchanged.
 */
#include "client/services/reply.h"

#include <memory>
#include <stdexcept>

namespace morvel {

namespace {

std::string remove_line_feeds(std::string text) {
  // Only raw line-feed bytes are removed. A line feed inside a string value is already written as
  // the two characters backslash and n, so "a\nb" keeps its escape, as the tests expect.
  std::erase(text, '\n');
  return text;
}

}  // namespace

std::string make_reply(int code, const std::string& msg, const Json::Value& data, bool data_as_text) {
  std::string text = reply_fallback;
  try {
    Json::Value root(Json::objectValue);
    root["code"] = code;
    root["msg"] = msg;
    root["data"] = data_as_text ? Json::Value(write_compact(data)) : data;
    text = remove_line_feeds(write_compact(root));
  } catch (const std::exception& e) {
    try {
      Json::Value root(Json::objectValue);
      root["code"] = -1;
      root["msg"] = e.what();
      root["data"] = "";
      text = remove_line_feeds(write_compact(root));
    } catch (...) {
      // Keep the fallback text.
    }
  }
  return text;
}

std::string field_text(const Json::Value& param, const char* name) {
  if (!param.isObject()) throw std::runtime_error("parameter is not a JSON object");
  // On a const object a missing key reads as null, so an absent field takes the empty-text branch.
  const Json::Value& field = param[name];
  switch (field.type()) {
    case Json::nullValue: return {};
    case Json::stringValue: return field.asString();
    case Json::booleanValue: return field.asBool() ? "true" : "false";
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue: return field.asString();
    default: throw std::runtime_error(std::string("field ") + name + " is not text");
  }
}

}  // namespace morvel
