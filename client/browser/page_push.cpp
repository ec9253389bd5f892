#include "client/browser/page_push.h"

#include <json/json.h>

#include <exception>
#include <memory>

#include "client/bridge/json_text.h"
#include "client/bridge/page_script.h"
#include "client/browser/origin.h"

namespace morvel::cef {

namespace {

std::string compact(const Json::Value& value) { return write_compact(value); }

}  // namespace

page_push_t::page_push_t(collaborators_t parts, logger::log_func_t log)
    : parts_(std::move(parts)), log_(std::move(log)) {}

bool page_push_t::run_page_function(const std::string& browser_name, const std::string& function_name,
                                    const std::string& argument) const {
  if (!parts_.run_script) return false;
  return parts_.run_script(browser_name, make_call_script(function_name, argument));
}

bool page_push_t::app_callback(const std::string& browser_name,
                               const std::map<std::string, std::string>& fields) const {
  std::string json;
  try {
    Json::Value object(Json::objectValue);
    for (const auto& [key, value] : fields) object[key] = value;
    json = compact(object);
  } catch (const std::exception& e) {
    log_(logger::level_t::error, e.what());
    return false;
  }
  log_(logger::level_t::debug,
       logger::format("browser_name=%s,fun_name=%s,js=%s", browser_name, "AppCallback", json));
  return run_page_function(browser_name, "AppCallback", json);
}

std::string page_push_t::to_browser(const std::string& param) const {
  try {
    Json::Value root;
    // Text that is not JSON reads as an empty document: no window, success.
    root = parse_json_as_far_as_valid(param);
    const std::string wnd_id = root.get("wnd_id", "").asString();
    const std::string content = root.get("content", "").asString();
    if (parts_.window_known && parts_.window_known(wnd_id)) run_page_function(wnd_id, "to_browser", content);
    return parts_.reply(0, "");
  } catch (const std::exception& e) {
    return parts_.reply(-1, std::string("CMainFrame::to_browser") + e.what());
  }
}

void page_push_t::push_to_browser(const std::string& json) const {
  log_(logger::level_t::debug, logger::format("to_browser(%s)", json));
  to_browser(json);
}

void page_push_t::on_page_loaded(const std::string& url) const {
  if (!parts_.index_url.empty() && same_page(url, parts_.index_url)) {
    if (parts_.facts) {
      for (const auto& [key, value] : parts_.facts())
        app_callback("main", {{"type", "localstorage"}, {"key", key}, {"value", value}});
    }
    if (parts_.notify_frame) parts_.notify_frame(1);
  } else if (url.find("html/hoverBall.html") != std::string::npos) {
    if (parts_.notify_frame) parts_.notify_frame(2);
  }
  log_(logger::level_t::info, logger::format("load url=%s", url));
}

}  // namespace morvel::cef
