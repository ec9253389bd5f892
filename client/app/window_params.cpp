/*
 * Reads window-command parameters from the page's JSON text with forgiving defaults, and writes
 * the short fixed-form reply sent back.
 */
#include "client/app/window_params.h"

#include <json/json.h>

#include "client/bridge/json_text.h"

#include <memory>

namespace morvel::app {

Json::Value parse_object(const std::string& text) {
  Json::Value root;
  // A parse failure or a top level that is not an object, such as "[1,2]" or "42", yields an empty
  // object, so every field reads as its default.
  if (!parse_json(text, root, true) || !root.isObject()) {
    return Json::Value(Json::objectValue);
  }
  return root;
}

std::string field_text(const Json::Value& o, const char* name) {
  // A present field is converted by jsoncpp's asString, which throws for an incompatible type such
  // as an object.
  return o.isMember(name) ? o[name].asString() : std::string();
}

// asInt throws for text such as "abc"; an absent field reads as 0.
int field_int(const Json::Value& o, const char* name) { return o.isMember(name) ? o[name].asInt() : 0; }

bool field_bool(const Json::Value& o, const char* name) {
  return o.isMember(name) ? o[name].asBool() : false;
}

pop_params_t parse_pop_params(const std::string& text) {
  const Json::Value o = parse_object(text);
  pop_params_t p;
  p.title = field_text(o, "title");
  p.wnd_id = field_text(o, "wnd_id");
  p.url = field_text(o, "url");
  p.location = field_text(o, "location");
  p.width = field_int(o, "width");
  p.height = field_int(o, "height");
  // asBool throws for text such as "yes"; absent flags read as false.
  p.osr = field_bool(o, "osr");
  p.is_top = field_bool(o, "is_top");
  p.is_taskbar_ico = field_bool(o, "is_taskbar_ico");
  p.is_resizing = field_bool(o, "is_resizing");
  p.is_fullscreen = field_bool(o, "is_fullscreen");
  return p;
}

std::string simple_reply(int code, const std::string& msg) {
  Json::Value reply(Json::objectValue);
  reply["code"] = code;
  reply["data"] = "";
  reply["msg"] = msg;
  // jsoncpp keeps object keys sorted, so the text reads code, data, msg in that order.
  return write_compact(reply);
}

}  // namespace morvel::app
