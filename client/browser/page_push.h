// Running page functions in named windows: command pushes, AppCallback, the
// to_browser command between pages, and what happens when a page has loaded.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client/browser/page_load.h"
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
  // Whether the URL is of a trusted origin now.
  using trusted_t = std::function<bool(const std::string& url)>;

  struct collaborators_t {
    run_script_t run_script;
    window_known_t window_known;
    reply_t reply;
    notify_frame_t notify_frame;
    facts_t facts;
    trusted_t is_trusted;  // none: only the page's own origin counts
    std::string index_url;  // the application's index page
    // Where the hover ball's page may be (see ball_pages).
    std::vector<std::string> ball_pages;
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

  // Called for every frame that finished loading with status 200. Only a
  // main frame's load ends a page load. A page counts when the load started
  // at it or ended at it (the same origin and path), and ended on a trusted
  // origin: a portal that redirects its address to a login page still is
  // the index page, a page that merely names that address is not.
  void on_page_loaded(const page_load_t& load) const;

  // The places of the ball page html/hoverBall.html: on the page server
  // (page_server_origin, may be empty), at the same path on the index
  // page's origin, and beside the index page.
  static std::vector<std::string> ball_pages(const std::string& page_server_origin, const std::string& index_url);

 private:
  bool is_page(const page_load_t& load, const std::string& page) const;

  collaborators_t parts_;
  logger::log_func_t log_;
};

}  // namespace morvel::cef
