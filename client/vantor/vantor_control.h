// The page commands that launch and steer the streaming client, and the
// pushes of its link's events into pages. It works on the link it is given
// and reaches everything else through the collaborators handed in.
#pragma once

#include <json/json.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "client/bridge/func_map.h"
#include "client/services/vantor_hooks.h"

#include "client/vantor/vantor_link.h"
#include "common/config/program_names.h"
#include "common/log/logger.h"

namespace morvel {

// Upload and download rates of the streaming client in bytes per second.
struct vantor_rates_t {
  float up = 0;
  float down = 0;
};

class vantor_control_t {
 public:
  using task_t = std::function<void()>;

  struct collaborators_t {
    // Installation folder, ending in '/'.
    std::string base_dir;
    // The facade's own log, where commands write.
    logger::log_func_t log;
    // Push a task onto the facade's video and page lanes.
    std::function<void(task_t)> video_lane;
    std::function<void(task_t)> page_lane;
    // Delivers {"wnd_id":…,"content":…} with the main frame's message delivery,
    // returning once the page's side has taken it (so deliveries cannot pile
    // up behind it).
    std::function<void(const std::string& json)> deliver;
    // The traffic monitor's rates; absent: 0 and 0.
    std::function<vantor_rates_t()> rates;
    // Remembers the parameters a program was launched with.
    std::function<void(const std::string& name, const std::string& params)> store_params;
    // The streaming client's file and process name.
    std::string program_name = program_names::vantor;
    // Told when the streaming client may have just started (launched, or a
    // peer came on the link): whoever looks for its process looks now.
    std::function<void()> may_have_started;
  };

  vantor_control_t(vantor_link_t& link, collaborators_t parts);

  // Gives the link its three callbacks (status, disconnection, connection change).
  // Each kind of event has at most one delivery waiting on the page lane; what
  // arrives meanwhile joins it: the latest status wins, departures share one
  // log, and connection changes are told as the last state, preceded by the
  // other one when it also occurred meanwhile (so a connect and a departure
  // are both seen).
  void install_callbacks();

  // run_process for the streaming client: path as the page sent it, params
  // the parameter text (with "%d" for the link's port).
  std::string launch(const std::string& path, const std::string& params);
  // The same from run_process's parameter object ("path", "params").
  std::string launch(const Json::Value& run_process_params);

  // Closes the link's connections, so the streaming client ends by itself.
  void close_link();

  std::string vantor_delay();
  std::string vantor_reset_conn();
  std::string vantor_cfg_video(const std::string& param);
  std::string vantor_connect_status();
  std::string cmd_opt(const std::string& param);

  // The page commands above, by name, for the command table.
  std::map<std::string, cef::js_func_t> commands();
  // Its part in run_process and kill_progress.
  vantor_hooks_t hooks();

  // The delivery texts, for the lanes and for tests.
  static std::string delivery(const std::string& wnd_id, const std::string& content);
  std::string log_delivery() const;

 private:
  std::string run_vantor(const std::string& path, const std::string& params);
  bool wait_gone(int checks) const;
  // Queues the log delivery unless one waits already.
  void queue_log();

  vantor_link_t& link_;
  collaborators_t parts_;

  // Deliveries waiting on the page lane, one of each kind at most.
  struct pending_t {
    std::mutex mutex;
    bool status_queued = false;
    std::string status;  // the latest status message
    bool connection_queued = false;
    bool connected_seen = false;
    bool departed_seen = false;
    bool last_connected = false;
    bool log_queued = false;
  };
  pending_t pending_;
};

}  // namespace morvel
