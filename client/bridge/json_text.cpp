#include "client/bridge/json_text.h"

namespace morvel {

namespace {

const Json::StreamWriterBuilder& compact_builder() {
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

}  // namespace morvel
