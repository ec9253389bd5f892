#include "client/browser/ui_commands.h"

#include <json/json.h>

#include <functional>
#include <map>
#include <memory>

#include "client/bridge/json_text.h"

namespace morvel::cef {

namespace {

using command_t = std::function<void(window_ops_t&, window_handle_t, const std::string&, const Json::Value&)>;

// Every member read goes through JsonCpp's own conversions, which throw on a
// wrong type or a negative unsigned value; absent members read as 0 or "".
std::int32_t signed_member(const Json::Value& param, const char* name) { return param[name].asInt(); }
std::uint32_t unsigned_member(const Json::Value& param, const char* name) { return param[name].asUInt(); }
std::string text_member(const Json::Value& param, const char* name) { return param[name].asString(); }

const std::map<std::string, command_t>& commands() {
  static const std::map<std::string, command_t> table{
      {"show", [](window_ops_t& ops, window_handle_t w, const std::string&, const Json::Value&) { ops.show(w); }},
      {"hide", [](window_ops_t& ops, window_handle_t w, const std::string&, const Json::Value&) { ops.hide(w); }},
      {"set_rect",
       [](window_ops_t& ops, window_handle_t w, const std::string& id, const Json::Value& p) {
         const std::int32_t x = signed_member(p, "x");
         const std::int32_t y = signed_member(p, "y");
         const std::uint32_t width = unsigned_member(p, "w");
         const std::int32_t h = signed_member(p, "h");
         ops.set_rect(w, x, y, static_cast<int>(width), h);
         // The browser hears of its new size even when the move failed.
         ops.was_resized(id);
       }},
      {"set_drage_zone",
       [](window_ops_t& ops, window_handle_t w, const std::string&, const Json::Value& p) {
         if (!ops.is_osr_window(w)) return;
         const std::int32_t x = signed_member(p, "x");
         const std::int32_t y = signed_member(p, "y");
         const std::uint32_t width = unsigned_member(p, "w");
         const std::uint32_t h = unsigned_member(p, "h");
         ops.set_drag_zone(w, rect_from_request(x, y, width, h));
       }},
      {"browser_create",
       [](window_ops_t& ops, window_handle_t, const std::string&, const Json::Value& p) {
         const std::int32_t x = signed_member(p, "x");
         const std::int32_t y = signed_member(p, "y");
         const std::uint32_t width = unsigned_member(p, "w");
         const std::uint32_t h = unsigned_member(p, "h");
         const std::string url = text_member(p, "url");
         const std::string name = text_member(p, "name");
         ops.create_osr_window(rect_from_request(x, y, width, h), url, name);
       }},
      {"browser_close",
       [](window_ops_t& ops, window_handle_t w, const std::string& id, const Json::Value&) {
         ops.close_browser(id);
         ops.destroy_window(w);
       }},
  };
  return table;
}

}  // namespace

std::string run_ui_request(window_ops_t& ops, window_handle_t window, const std::string& wnd_id,
                           const std::string& request) {
  try {
    // The parser's verdict is ignored on purpose: members read before a syntax
    // error still count, and non-JSON leaves an empty document.
    Json::Value root;
    root = parse_json_as_far_as_valid(request);
    if (!root.isObject()) return {};

    const std::string op = root["op"].asString();
    const Json::Value param = root["param"];
    const auto it = commands().find(op);
    if (it == commands().end() || window == 0) return {};
    it->second(ops, window, wnd_id, param);
  } catch (...) {
    // A member of the wrong type ends the command where it was read.
  }
  return {};
}

}  // namespace morvel::cef
