// The browser host: the one object through which the client reaches the web
// engine. It starts the engine, creates views for the hosting windows, names
// each view by a window id, runs scripts in pages and owns the command table,
// the command thread and the page-command dispatcher.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/bridge/command_thread.h"
#include "client/bridge/dispatcher.h"
#include "client/bridge/func_map.h"
#include "client/browser/main_thread.h"
#include "client/browser/page_load.h"
#include "client/browser/ui_commands.h"
#include "common/log/logger.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GVariant GVariant;

namespace morvel::cef {

struct browser_t;  // one view; its platform part lives in browser_linux.h
using browser_ref_t = std::shared_ptr<browser_t>;

using on_log_t = std::function<void(const std::string&)>;
// Called on the main thread at each load end with status 200, of a main
// frame or a sub-frame: hands the work to a thread that may block, and returns.
using on_page_loaded_t = std::function<void(const page_load_t& load)>;
using url_filter_t = std::function<bool(const std::string& url)>;
using on_load_error_t =
    std::function<void(int code, const std::string& wnd_id, const std::string& text, const std::string& url)>;
using ui_int_t = std::function<std::string(window_handle_t window, const std::string& wnd_id, const std::string& json)>;
// Receives the new browser the moment its view exists; returns its window id.
using creation_callback_t = std::function<std::string(const browser_ref_t&)>;
// Reads (section, key, default) of config/config.ini at the moment it is needed.
using config_reader_t = std::function<std::string(const std::string&, const std::string&, const std::string&)>;

// A unit of work for the command thread.
class post_task_t {
 public:
  explicit post_task_t(std::function<void()> fn = {}) : fn_(std::move(fn)) {}
  void execute() const {
    if (fn_) fn_();
  }

 private:
  std::function<void()> fn_;
};

// The engine's application object: owns the command table.
class app_t {
 public:
  func_map_t& funcs() { return funcs_; }

 private:
  func_map_t funcs_;
};

struct engine_options_t {
  // Folder holding the web-process extension and nothing private: the web
  // processes' sandbox holds it.
  std::string extension_dir;
  // This user's private runtime folder, where the web processes get their
  // own copy of the extension; empty: the engine's runtime folder.
  std::string private_dir;
  std::vector<std::string> trusted_origins;  // beside [web] trusted_origins
  // Loopback ports no page may reach, under any name of the loopback, with
  // any request or WebSocket: the streaming link's.
  std::vector<std::uint16_t> closed_ports;
  bool single_process = true;  // logged only: the engine always runs its own web process
};

class event_handler_t;
class OsrWindow;

class web_t {
 public:
  // on_log is the diagnostic sink; the other three go to the event handler.
  // Construct on the main thread: it becomes the thread of every window.
  web_t(on_log_t on_log, on_page_loaded_t on_page_loaded, url_filter_t url_filter, on_load_error_t on_load_error,
        config_reader_t config, logger::log_func_t log);
  ~web_t();
  web_t(const web_t&) = delete;
  web_t& operator=(const web_t&) = delete;

  // Before gtk_init: unless [web] scale is on, pages are laid out at 100 %
  // whatever the desktop's scaling (GDK_SCALE=1).
  static void prepare_process(const config_reader_t& config);

  // Main thread, GTK initialised. Starts the engine's web context.
  bool initialize(const engine_options_t& options);
  // Main thread, after the main loop: releases every thread waiting for the
  // main thread, then stops the command thread.
  void shutdown();

  // A view filling `parent` (a GtkContainer), loading url. The callback runs
  // at once with the new browser and names it. Any thread; the work is done
  // on the main thread.
  bool create_browser(GtkWidget* parent, const std::string& url, creation_callback_t callback, int left, int top,
                      int right, int bottom);
  // The same with a transparent page background, for off-screen windows.
  bool create_osr_browser(GtkWidget* parent, const std::string& url, creation_callback_t callback);

  bool reload(const std::string& wnd_id);
  // Runs the script in the main frame of the browser if that frame shows a
  // page of a trusted origin when it arrives; false when there is no browser.
  bool excute_js(const std::string& wnd_id, const std::string& script);
  void add_func(const std::string& name, js_func_t handler);
  void post_task(post_task_t task);

  event_handler_t& handler();
  app_t& app() { return app_; }
  main_thread_t& main_thread() { return main_thread_; }
  command_thread_t& command_thread() { return command_thread_; }
  const config_reader_t& config() const { return config_; }
  const logger::log_func_t& log() const { return log_; }
  // Every trusted origin: the client's own and [web] trusted_origins as read now.
  std::vector<std::string> trusted_origins() const;
  // Those and [web] cors_origins: the origins every view may read across origins.
  std::vector<std::string> readable_origins() const;
  // engine_options_t::closed_ports, as initialize() took them.
  const std::vector<std::uint16_t>& closed_ports() const;
  // Main thread: tells every web process the extension's settings (trusted
  // origins, [web] wnd_pop) when they changed since it was told last.
  void update_extension_settings();

  // Off-screen windows by their X11 window id; entries stay until the process ends.
  void add_osr_window(window_handle_t window, std::shared_ptr<OsrWindow> osr);
  std::shared_ptr<OsrWindow> find_osr_window(window_handle_t window) const;

  // Platform internals for the hosting windows and the event handler.
  struct engine_t;
  engine_t& engine() { return *engine_; }

 private:
  // The settings now, sent first when they changed; the caller owns the reference.
  GVariant* current_extension_settings();
  // Starts compiling the content rules that close the closed ports; the call
  // it returns waits for them and puts them in place, before any view exists.
  std::function<void()> close_ports();
  bool create_view(GtkWidget* parent, const std::string& url, creation_callback_t callback, bool transparent);

  on_log_t on_log_;
  config_reader_t config_;
  logger::log_func_t log_;
  app_t app_;
  main_thread_t main_thread_;
  std::unique_ptr<engine_t> engine_;
  std::unique_ptr<event_handler_t> handler_;
  mutable std::mutex osr_mutex_;
  std::map<window_handle_t, std::shared_ptr<OsrWindow>> osr_windows_;
  // Last: its worker runs tasks that use everything above.
  command_thread_t command_thread_;
  dispatcher_t dispatcher_;
};

}  // namespace morvel::cef
