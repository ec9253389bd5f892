/*
 * Builds page scripts and sends them through the run_script collaborator, guided by the other
 * collaborators passed in at construction. to_browser and app_callback both end in
 * run_page_function. on_page_loaded decides from a finished load whether the index page or a ball
 * page has loaded; for the index page it sends the facts to "main" as AppCallback calls, and in
 * either case it posts a note to the frame. ball_pages is static and computes the candidate ball
 * addresses that are later stored in collaborators_t.
 */
#include "client/browser/page_push.h"

#include <json/json.h>

#include <algorithm>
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

// When no run_script is set, nothing runs and the result is false, the same as for an unknown
// browser.
bool page_push_t::run_page_function(const std::string& browser_name, const std::string& function_name,
                                    const std::string& argument) const {
  if (!parts_.run_script) return false;
  return parts_.run_script(browser_name, make_call_script(function_name, argument));
}

// Because fields is a std::map, the JSON object is built in ascending key order.
bool page_push_t::app_callback(const std::string& browser_name,
                               const std::map<std::string, std::string>& fields) const {
  std::string json;
  try {
    Json::Value object(Json::objectValue);
    for (const auto& [key, value] : fields) object[key] = value;
    json = compact(object);
  } catch (const std::exception& e) {
    // An exception while building the JSON is logged, and no script is run.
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
    // asString throws when content is an object or array; the catch then returns code -1 and the
    // message with the exception text.
    const std::string content = root.get("content", "").asString();
    // An unknown window, or no window_known collaborator, skips the script but still gives the
    // success reply.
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

bool page_push_t::is_page(const page_load_t& load, const std::string& page) const {
  // The page must match where the load began or where it ended, so a redirect away from the index
  // page still counts as that page.
  if (page.empty() || !(same_page(load.url, page) || same_page(load.requested, page))) return false;
  // The trust check always uses the final URL. Without is_trusted, the final URL must share the
  // page's origin.
  return parts_.is_trusted ? parts_.is_trusted(load.url) : url_origin(load.url) == url_origin(page);
}

void page_push_t::on_page_loaded(const page_load_t& load) const {
  const auto is_ball = [&] {
    for (const auto& page : parts_.ball_pages)
      if (is_page(load, page)) return true;
    return false;
  };
  // A non-main-frame load sends no callback or note, but it still reaches the log line at the end.
  if (!load.main_frame) {
    // An iframe's load is no page load of its view.
  } else if (is_page(load, parts_.index_url)) {
    if (parts_.facts) {
      // Facts are sent one AppCallback each, in the order facts returns them, before the frame is
      // notified.
      for (const auto& [key, value] : parts_.facts())
        app_callback("main", {{"type", "localstorage"}, {"key", key}, {"value", value}});
    }
    if (parts_.notify_frame) parts_.notify_frame(1);
  } else if (is_ball()) {
    if (parts_.notify_frame) parts_.notify_frame(2);
  }
  log_(logger::level_t::info, logger::format("load url=%s", load.url));
}

std::vector<std::string> page_push_t::ball_pages(const std::string& page_server_origin,
                                                 const std::string& index_url) {
  constexpr const char* ball_path = "/html/hoverBall.html";
  std::vector<std::string> pages;
  const auto add = [&](const std::string& page) {
    if (!url_origin(page).empty() && std::find(pages.begin(), pages.end(), page) == pages.end())
      pages.push_back(page);
  };
  if (!page_server_origin.empty()) add(page_server_origin + ball_path);
  // The add lambda keeps only addresses with an origin and drops duplicates, so an index page on
  // the page server yields one entry, not three.
  const std::string origin = url_origin(index_url);
  if (!origin.empty()) {
    add(origin + ball_path);
    // Beside the index page: its path up to the last '/', query and fragment aside.
    const auto path_begin = index_url.find_first_of("/?#", index_url.find("://") + 3);
    std::string path = "/";
    if (path_begin != std::string::npos && index_url[path_begin] == '/')
      path = index_url.substr(path_begin, index_url.find_first_of("?#", path_begin) - path_begin);
    add(origin + path.substr(0, path.rfind('/') + 1) + "hoverBall.html");
  }
  return pages;
}

}  // namespace morvel::cef
