/*
 * Connects the link to pages and starts the streaming program. Link callbacks turn status and
 * connection changes into page messages and hand their delivery to page_lane. Under pending_.mutex
 * a burst of events leaves at most one queued task per kind (status, connection, log), and that
 * task delivers the latest state. commands maps page calls onto link queries. A launch closes any
 * running instance, waits for it to leave or kills it, resets link state, and only then starts the
 * program and stores its params.
 */
#include "client/vantor/vantor_control.h"

#include <json/json.h>

#include <chrono>
#include <thread>
#include <vector>

#include "client/bridge/json_text.h"
#include "client/services/reply.h"
#include "client/vantor/launch_text.h"
#include "client/vantor/recent_log.h"
#include "common/sys/process.h"

namespace morvel {

using logger::level_t;

namespace {

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

vantor_control_t::vantor_control_t(vantor_link_t& link, collaborators_t parts) : link_(link), parts_(std::move(parts)) {
  // A missing log function is replaced by logger::null_log(), so every later parts_.log call has a
  // target.
  if (!parts_.log) parts_.log = logger::null_log();
}

// Wraps a reply with the window it is for. Here status and log go to "main" and connection changes
// go to "hoverball".
std::string vantor_control_t::delivery(const std::string& wnd_id, const std::string& content) {
  Json::Value message(Json::objectValue);
  message["wnd_id"] = wnd_id;
  message["content"] = content;
  return write_compact(message);
}

std::string vantor_control_t::log_delivery() const {
  Json::Value data(Json::objectValue);
  data["type"] = "log_info";
  // The log is read when the task runs, so it reflects the file at delivery time.
  data["ips"] = vantor::recent_log(parts_.base_dir, parts_.log);
  return delivery("main", reply(0, "", data));
}

void vantor_control_t::queue_log() {
  {
    std::lock_guard lock(pending_.mutex);
    if (pending_.log_queued) return;  // the waiting one reads the log later anyway
    pending_.log_queued = true;
  }
  parts_.page_lane([this] {
    {
      std::lock_guard lock(pending_.mutex);
      // The flag is cleared before the log is read. A request that arrives during the read then
      // queues another task instead of being lost.
      pending_.log_queued = false;
    }
    parts_.deliver(log_delivery());
  });
}

void vantor_control_t::install_callbacks() {
  auto on_status = [this](const Json::Value& status) {
    Json::Value data(Json::objectValue);
    data["type"] = "vantor_connect_status";
    data["ips"] = status;
    // The message is built outside the lock.
    std::string message = delivery("main", reply(0, "", data));
    {
      std::lock_guard lock(pending_.mutex);
      // Each status replaces the pending one, so only the newest status of a burst is delivered.
      pending_.status = std::move(message);
      if (pending_.status_queued) return;
      pending_.status_queued = true;
    }
    parts_.page_lane([this] {
      std::string latest;
      {
        std::lock_guard lock(pending_.mutex);
        // swap takes the latest message and leaves pending_.status empty.
        latest.swap(pending_.status);
        pending_.status_queued = false;
      }
      parts_.deliver(latest);
    });
  };
  auto on_disconnect = [this](bool closing) {
    // Closed by us: the departure was expected and the page gets no log.
    if (closing) return;
    queue_log();
  };
  auto on_connection = [this](bool connected) {
    if (connected && parts_.may_have_started) parts_.may_have_started();
    {
      std::lock_guard lock(pending_.mutex);
      (connected ? pending_.connected_seen : pending_.departed_seen) = true;
      pending_.last_connected = connected;
      if (pending_.connection_queued) return;
      pending_.connection_queued = true;
    }
    parts_.page_lane([this] {
      std::vector<bool> states;
      {
        std::lock_guard lock(pending_.mutex);
        const bool last = pending_.last_connected;
        // When both states occurred, the opposite of the last one is delivered first, so the page
        // sees a change that ends on the current state. Connected then departed gives {true,
        // false}; departed then connected gives {false, true}.
        if (pending_.connected_seen && pending_.departed_seen) states.push_back(!last);
        states.push_back(last);
        pending_.connected_seen = pending_.departed_seen = false;
        pending_.connection_queued = false;
      }
      for (const bool state : states) {
        Json::Value data(Json::objectValue);
        data["type"] = "vantor_tcp_conn";
        data["ips"]["connect"] = state;
        parts_.deliver(delivery("hoverball", reply(0, "", data)));
      }
    });
  };
  link_.set_callbacks(std::move(on_status), std::move(on_disconnect), std::move(on_connection));
}

// Checks up to checks times, 100 ms apart, then once more. wait_gone(20) waits about 2 s.
bool vantor_control_t::wait_gone(int checks) const {
  for (int i = 0; i < checks; ++i) {
    if (!process_exists(parts_.program_name)) return true;
    sleep_ms(100);
  }
  return !process_exists(parts_.program_name);
}

std::string vantor_control_t::launch(const std::string& path, const std::string& params) {
  // Exceptions become -1 replies carrying their message.
  try {
    return run_vantor(path, params);
  } catch (const std::exception& e) {
    return reply(-1, e.what(), "fail");
  } catch (...) {
    return reply(-1, "", "catch ...");
  }
}

std::string vantor_control_t::launch(const Json::Value& run_process_params) {
  std::string path;
  std::string params;
  try {
    // A failure reading path or params becomes a -1 reply with the exception's message.
    path = field_text(run_process_params, "path");
    params = field_text(run_process_params, "params");
  } catch (const std::exception& e) {
    return reply(-1, e.what(), "fail");
  }
  return launch(path, params);
}

std::map<std::string, cef::js_func_t> vantor_control_t::commands() {
  return {
      {"vantor_delay", [this](const std::string&) { return vantor_delay(); }},
      {"vantor_reset_conn", [this](const std::string&) { return vantor_reset_conn(); }},
      {"vantor_cfg_video", [this](const std::string& p) { return vantor_cfg_video(p); }},
      {"vantor_connect_status", [this](const std::string&) { return vantor_connect_status(); }},
      {"vantor_nooptime", [this](const std::string&) { return vantor_connect_status(); }},
      {"cmd_opt", [this](const std::string& p) { return cmd_opt(p); }},
  };
}

vantor_hooks_t vantor_control_t::hooks() {
  vantor_hooks_t h;
  h.launch_vantor = [this](const Json::Value& params) { return launch(params); };
  h.close_vantor_link = [this] { close_link(); };
  return h;
}

std::string vantor_control_t::run_vantor(const std::string& path, const std::string& params) {
  const auto versions = vantor::read_version_map(parts_.base_dir, parts_.log);
  const std::string version = vantor::choose_version(versions, params);
  const std::string program = vantor::program_path(parts_.base_dir, path, version, parts_.program_name);
  const std::uint16_t port = link_.port();
  std::string command_line = vantor::expand_port_format(params, port);
  // A port of 0 means the link has no listening port.
  if (port == 0) {
    // No link to tell it: it could never report, so it is not started.
    parts_.log(level_t::error, logger::format("Vantor no link, not started: cmdline=%s", command_line));
    return reply(-1, "morvel::base_api_t::impl::run_vantor" + vantor::cut_at_version(command_line), "fail");
  }

  if (process_exists(parts_.program_name)) {
    // The old instance leaves by itself once its link is closed; its status
    // stops before the new one starts. Closed before the reset below, so that
    // nothing it sent sets its state again.
    link_.close_connections();
    if (!wait_gone(20)) {
      kill_process_by_name(parts_.program_name);
      // The new streaming program starts only once the killed one's port and log file are free.
      sleep_ms(1000);
    }
  }
  // State is reset only after the old connections are closed and the old instance is gone or
  // killed.
  link_.reset_state();

  // Both lines as the service's support reads them in stored log files.
  parts_.log(level_t::info, logger::format("Vantor cmdline=%s", command_line));
  // The second log line, the failure reply and the launched command all use the text cut by
  // cut_at_version.
  command_line = vantor::cut_at_version(command_line);
  parts_.log(level_t::info, logger::format("Vantor cmdline2=%s", command_line));

  if (!run_in_default_desktop(program, command_line, false)) {
    return reply(-1, "morvel::base_api_t::impl::run_vantor" + command_line, "fail");
  }
  // Params are stored only when non-empty, keyed by the file name of path.
  if (!params.empty() && parts_.store_params) parts_.store_params(vantor::file_name_of(path), params);
  if (parts_.may_have_started) parts_.may_have_started();
  return reply(0, "", "");
}

void vantor_control_t::close_link() { link_.close_connections(); }

std::string vantor_control_t::vantor_delay() {
  const float delay = link_.delay();
  const Json::Value idle = link_.get_no_op_time();
  // Default rates are used when no rate source is given.
  const vantor_rates_t rates = parts_.rates ? parts_.rates() : vantor_rates_t{};
  Json::Value data(Json::objectValue);
  data["delay"] = delay;
  data["no_op_time"] = idle;
  data["up"] = rates.up;
  data["down"] = rates.down;
  // Whether the streaming client is on the link: pages ask again only while it is.
  data["connected"] = link_.client_count() > 0;
  // A delay of -1 makes the reply code -1, while the data is still sent.
  return reply(delay == -1.0f ? -1 : 0, "", data);
}

std::string vantor_control_t::vantor_reset_conn() {
  link_.reset_state();
  return reply(0, "", "");
}

std::string vantor_control_t::vantor_cfg_video(const std::string& param) {
  // The body is copied into the task because the send happens later, on the video lane. The reply
  // does not wait for the send.
  parts_.video_lane([this, body = param] { link_.send_to_vantor(body); });
  return reply(0, "", "");
}

std::string vantor_control_t::vantor_connect_status() { return reply(0, "", link_.get_no_op_time()); }

std::string vantor_control_t::cmd_opt(const std::string& param) {
  Json::Value root;
  std::string type;
  try {
    // A parse failure and an exception give the same reply.
    if (!parse_json(param, root)) return reply(-1, "parse json fail", "parse json exception");
    type = field_text(root, "type");
  } catch (const std::exception&) {
    return reply(-1, "parse json fail", "parse json exception");
  }
  // Only "vantor_get_log" acts. Any other type still gets a success reply.
  if (type == "vantor_get_log") queue_log();
  return reply(0, "", "");
}

}  // namespace morvel
