/*
 * Wraps JsonCpp: one compact writer shared by all callers, a strict parser reporting failure by
 * its return value, and a lenient parser that keeps a partial result.
 */
#include "client/bridge/json_text.h"

#include <exception>
#include <memory>

namespace morvel {

namespace {

const Json::StreamWriterBuilder& compact_builder() {
  // Built once on first use; the language runs that first initialisation only once, even across
  // threads.
  static const Json::StreamWriterBuilder builder = [] {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["emitUTF8"] = true;
    b["commentStyle"] = "None";
    return b;
  }();
  return builder;
}

}  // namespace

std::string write_compact(const Json::Value& value) { return Json::writeString(compact_builder(), value); }

bool parse_json(const std::string& text, Json::Value& out, bool allow_trailing) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  // failIfExtra turns text after the document, such as "{} x", into a failure.
  builder["failIfExtra"] = !allow_trailing;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  Json::Value value;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return false;
  } catch (const std::exception&) {
    return false;  // the reader throws on nesting deeper than its limit
  }
  // out is written only on success; on false it keeps its old value.
  out = std::move(value);
  return true;
}

Json::Value parse_json_as_far_as_valid(const std::string& text) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  Json::Value value;
  // The parse result is ignored: value holds whatever the reader built before it stopped.
  reader->parse(text.data(), text.data() + text.size(), &value, &errors);
  return value;
}

}  // namespace morvel
