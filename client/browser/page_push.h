// Running page functions in named windows: command pushes, AppCallback, the
// to_browser command between pages, and what happens when a page has loaded.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/log/logger.h"

namespace morvel::cef {

class page_push_t {
 public:
  // Runs a script in the main frame of the browser known by that name when
  // that frame shows a trusted page; false when there is no such browser
  // (the browser host's excute_js).
  using run_script_t = std::function<bool(const std::string& browser_name, const std::string& script)>;
  // Whether a window registry of the main frame holds this window id.
  using window_known_t = std::function<bool(const std::string& wnd_id)>;
  // The standard reply (code, msg) with empty data.
  using reply_t = std::function<std::string(int code, const std::string& msg)>;
  // Posts message 2025 with this first parameter to the main frame.
  using notify_frame_t = std::function<void(int first)>;
  // The workstation facts for "main", as (key, value) pairs in sending order.
  using facts_t = std::function<std::vector<std::pair<std::string, std::string>>()>;

  struct collaborators_t {
    run_script_t run_script;
    window_known_t window_known;
    reply_t reply;
    notify_frame_t notify_frame;
    facts_t facts;
    std::string index_url;  // the application's index page
  };

  page_push_t(collaborators_t parts, logger::log_func_t log);

  // function_name("<argument>") in the main frame of the browser; the
  // argument reaches the page exactly as given.
  bool run_page_function(const std::string& browser_name, const std::string& function_name,
                         const std::string& argument) const;

  // AppCallback with the fields as one JSON object of strings, keys ascending.
  bool app_callback(const std::string& browser_name, const std::map<std::string, std::string>& fields) const;

  // The page command to_browser: {"wnd_id":…,"content":…} runs to_browser(content)
  // in that window when a registry knows it; replies success either way.
  std::string to_browser(const std::string& param) const;

  // Native pushes: logged at debug, reply dropped.
  void push_to_browser(const std::string& json) const;

  // Called for every frame that finished loading with status 200. The index
  // page counts only as itself: the same origin and path.
  void on_page_loaded(const std::string& url) const;

 private:
  collaborators_t parts_;
  logger::log_func_t log_;
};

}  // namespace morvel::cef
