// The main frame: owns the client's web windows by window id, carries out the
// window commands of the pages, steers the streaming client's window, keeps
// the hover ball, and ends the client.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "client/app/app_names.h"
#include "client/app/ball_keeper.h"
#include "client/app/single_instance.h"
#include "client/app/window_params.h"
#include "client/app/window_system.h"
#include "common/log/logger.h"

namespace morvel::app {

class CMainFrame {
 public:
  struct collaborators_t {
    window_system_t* windows = nullptr;
    logger::log_func_t log;
    // config/config.ini (section, key, default) at the moment of use.
    std::function<std::string(const std::string&, const std::string&, const std::string&)> read_config;
    // {"wnd_id":…,"content":…} to a page (the page command to_browser).
    std::function<void(const std::string& json)> push_to_browser;
    // Main-thread parts: tray removal, hotkeys (1 take, 0 release).
    std::function<void()> remove_tray;
    std::function<void(bool)> hotkeys;
    // Stops the streaming client, then ends every copy of the client and itself.
    std::function<void()> end_processes;
    // Something the hover-ball keeper looks at has changed.
    std::function<void()> wake_keeper;
    std::string mapfile_name = app::mapfile_name;
  };

  explicit CMainFrame(collaborators_t parts);
  ~CMainFrame();
  CMainFrame(const CMainFrame&) = delete;
  CMainFrame& operator=(const CMainFrame&) = delete;

  // Page window commands: parameter text in, reply text out.
  std::string pop_wnd(const std::string& param);
  std::string close_pop_wnd(const std::string& param);
  std::string show_pop_wnd(const std::string& param);
  std::string hide_pop_wnd(const std::string& param);
  std::string show_minsized(const std::string& param);
  std::string show_maxsized(const std::string& param);
  std::string show_restore(const std::string& param);
  std::string drag_wnd(const std::string& param);
  std::string vantor_window(const std::string& param);
  std::string lock_screen(const std::string& param);
  std::string unlock_screen(const std::string& param);

  // The main window request: the URL becomes the index URL unless it is "blank".
  void set_index_url(const std::string& url);
  const std::string& index_url() const { return index_url_; }
  // The second address text beside the index URL; nothing sets it.
  const std::string& second_url() const { return second_url_; }
  void open_main_window(const std::string& title, const std::string& wnd_id);

  window_handle_t find_wnd(const std::string& wnd_id);
  bool has_window(const std::string& wnd_id);
  // Shown (restored when minimised), focused and raised, not kept on top.
  void show_visible(window_handle_t window);
  // Up to three looks, 500 ms apart.
  window_handle_t find_vantor_window();
  void quit_process();

  // Messages 2024, 2025 and 2027 and the two menu commands; see app_names.h.
  void on_message(long message, long first, long second);
  void toggle_ball();
  void on_hotkey_backslash();
  void on_hotkey_slash();
  // Periodic tasks of the timing task. ball_keeper answers whether it wants
  // to run again soon (see ball_keeper_t::run).
  bool ball_keeper();
  // The streaming client's window is there and not minimised (no waiting for it).
  bool vantor_visible();

  ball_state_t& ball_state() { return ball_; }
  // Closes the shared memory (frame close).
  void close_mapfile();

 private:
  struct ball_windows_impl;
  using handler_t = std::function<std::string()>;
  std::string guarded(const char* name, const handler_t& handler);

  // The window commands behind the page's texts, for the frame's own use too.
  void open_window(const pop_params_t& p);
  void open_dialog(const pop_params_t& p, const rect_t& rect);
  void open_osr(const pop_params_t& p, const rect_t& rect);
  void show_window(const std::string& wnd_id, bool is_top);
  void close_window(const std::string& wnd_id);
  void hide_window(const std::string& wnd_id);
  void minimize_window(const std::string& wnd_id);
  enum class vantor_step_t { none, show, hide, minimize };
  // False when the streaming client has no window.
  bool steer_vantor_window(vantor_step_t step);

  // Shown (restored when minimised), focused and raised; kept above the
  // others only with keep_above.
  void bring_to_front(window_handle_t window, bool keep_above);
  void wake_keeper();

  // One entry per window id. An id may name a web dialog and an off-screen
  // window at once (pop_wnd keeps the two kinds apart); commands reach both.
  struct entry_t {
    std::shared_ptr<web_dialog_t> dialog;
    window_handle_t osr = 0;
  };
  // A copy, so that no window call is made under the lock; empty when unknown.
  entry_t entry(const std::string& wnd_id);

  collaborators_t parts_;
  window_system_t& windows_;
  logger::log_func_t log_;
  std::string index_url_;
  const std::string second_url_;
  // Commands change the registry while the hover-ball keeper reads it on the timing thread.
  std::mutex registry_mutex_;
  std::map<std::string, entry_t> registry_;
  window_mapfile_t mapfile_;
  ball_state_t ball_;
  std::unique_ptr<ball_windows_impl> ball_windows_;
  std::unique_ptr<ball_keeper_t> keeper_;
};

}  // namespace morvel::app
