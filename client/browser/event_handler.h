// What the engine reports for every view: creation and closing, page calls,
// popups, loads and load failures, keys, navigations and downloads. Keeps the
// map from window ids to browsers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "client/bridge/page_call.h"
#include "client/browser/page_outbox.h"
#include "client/browser/web.h"
#include "client/browser/window_id_map.h"

namespace morvel::cef {

class event_handler_t {
 public:
  struct callbacks_t {
    on_log_t on_log;
    on_page_loaded_t on_page_loaded;
    url_filter_t url_filter;
    on_load_error_t on_load_error;
  };
  using page_call_sink_t = std::function<void(page_call_t)>;

  event_handler_t(callbacks_t callbacks, web_t& web, page_call_sink_t page_calls);
  ~event_handler_t();

  void set_ui_int(ui_int_t ui_int);
  // F5 reloads while set; true at construction.
  void set_f5_reload(bool on) { f5_reload_ = on; }
  bool f5_reload() const { return f5_reload_; }
  // [web] debug, read once at construction.
  const std::string& debug_mode() const { return debug_mode_; }

  // By window id; unknown ids do nothing or answer none. Any thread.
  void navigate(const std::string& wnd_id, const std::string& url);
  void close_browser(const std::string& wnd_id);
  void was_resized(const std::string& wnd_id);
  window_handle_t window_handle(const std::string& wnd_id);
  browser_ref_t find_browser(const std::string& wnd_id) const { return browsers_.find(wnd_id); }
  void register_browser(const std::string& wnd_id, browser_ref_t browser);

  // Hands a command's reply to the page function `callback` in one frame of
  // a browser, after every reply and script handed over before it; a browser
  // or frame that is gone drops it. Any thread.
  void run_in_frame(int browser_id, std::int64_t frame_id, const std::string& callback, const std::string& reply);
  // Runs a script in one frame (page_message::main_frame_id: the main frame),
  // in order with the replies. Main thread.
  void run_script(std::uint64_t page_id, std::uint64_t frame_id, const std::string& script);

  // Platform side: a new view is connected to the handler's signals.
  void adopt(const browser_ref_t& browser);
  struct signals_t;

 private:
  friend struct signals_t;
  void report(const std::string& text) const;
  void send_batch(std::uint64_t page_id, std::string batch);

  callbacks_t callbacks_;
  web_t& web_;
  page_call_sink_t page_calls_;
  std::shared_ptr<ui_int_t> ui_int_;
  mutable std::mutex ui_int_mutex_;
  std::atomic<bool> f5_reload_{true};
  std::string debug_mode_;
  window_id_map_t<browser_t> browsers_;
  // Every live view by its page id, named or not, for replies and page calls.
  mutable std::mutex views_mutex_;
  std::map<std::uint64_t, browser_ref_t> views_;
  // Origins whose dropped requests were logged (main thread).
  std::set<std::string> dropped_logged_;
  // Origins of views whose page calls were dropped and logged (main thread).
  std::set<std::string> untrusted_logged_;
  // Replies and scripts on their way into pages (main thread).
  page_outbox_t outbox_;
};

}  // namespace morvel::cef
