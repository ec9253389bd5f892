// Parameters of the window commands, read from the page's JSON text. Absent
// fields read as empty text, 0 or false; text that is not JSON reads as an
// object without fields; a field of the wrong type throws std::exception.
#pragma once

#include <string>

#include "client/app/geometry.h"

namespace Json {
class Value;
}

namespace morvel::app {

struct pop_params_t {
  std::string title, wnd_id, url, location;
  int width = 0, height = 0;
  bool osr = false, is_top = false, is_taskbar_ico = false, is_resizing = false,
       is_fullscreen = false;
};

pop_params_t parse_pop_params(const std::string& text);

// The JSON object of the page's text, or an empty object.
Json::Value parse_object(const std::string& text);
std::string field_text(const Json::Value& object, const char* name);
int field_int(const Json::Value& object, const char* name);
bool field_bool(const Json::Value& object, const char* name);

// reply(c, m, d) with empty data: {"code":c,"data":"","msg":m}.
std::string simple_reply(int code, const std::string& msg);

}  // namespace morvel::app
