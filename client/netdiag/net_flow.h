// The traffic monitor: how many bytes per second the streaming client sends
// and receives. The poller names the client's connections, the capture
// helper counts the bytes of every flow of this user's sockets, and after each poll the growth of the client's
// flows since the previous poll, divided by the poll interval, becomes its
// rates. The service facade owns it, watches the streaming client and reads
// the rates with get_rates.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "client/netdiag/conn_poller.h"
#include "client/netdiag/flow_table.h"
#include "client/netdiag/capture_helper.h"
#include "common/log/logger.h"
#include "common/task/timing_task.h"

namespace morvel::netdiag {

// One connection of a watched process, with the flow's byte counts as read
// at the previous poll and the growth since the one before.
struct conn_entry {
  std::string process_name;
  std::uint32_t pid = 0;
  std::string protocol;  // "TCP" or "UDP"
  std::string local_address;
  std::uint16_t local_port = 0;
  std::string remote_address;
  std::uint16_t remote_port = 0;
  std::uint32_t sent = 0;
  std::uint32_t sent_delta = 0;
  std::uint32_t received = 0;
  std::uint32_t received_delta = 0;
  std::uint64_t tick = 0;  // milliseconds of the monotonic clock when last reported
};

class net_flow_t {
 public:
  struct options_t {
    // The executable whose connections are polled.
    std::string process;
    // The capture helper's absolute path (the one beside the client); empty
    // for none: the rates stay 0.
    std::string capture_program = {};
    std::chrono::milliseconds poll_interval{5000};
    std::chrono::milliseconds absent_interval{2000};
    std::chrono::milliseconds first_prune{30'000};
    std::chrono::milliseconds prune_interval{2000};
    std::chrono::milliseconds idle_prune_interval{30'000};  // while no connection is known
    std::chrono::milliseconds entry_lifetime{10'000};
  };

  // log: the application's log. timing runs the pruning (not owned).
  net_flow_t(logger::log_func_t log, task::timing_task_t& timing, options_t options);
  ~net_flow_t();
  net_flow_t(const net_flow_t&) = delete;
  net_flow_t& operator=(const net_flow_t&) = delete;

  // Adds a process name to the watch list with both rates 0, unless it is there.
  void watch(const std::string& name);
  // Schedules pruning and starts the poller; the capture helper runs while
  // the poller sees the watched process. Returns true; a capture that may
  // not run leaves the rates at 0 (logged once).
  bool start();
  // Logs "net_flow stop", wakes and joins the threads and ends the pruning.
  void stop();
  // The streaming client may have just started: the poller looks for it now
  // instead of at its next look.
  void look_now() { poller_.look_now(); }
  // Upload and download rate in bytes per second of a watched process;
  // false, outputs unchanged, for a name not watched.
  bool get_rates(const std::string& name, float& up, float& down) const;

  // The steps the threads run; public for the tests that drive them directly.
  void tcp_update(const conn_info_t& info);
  void udp_update(const conn_info_t& info);
  void compute_rates();
  std::int64_t prune();
  flow_table_t& flows() { return flows_; }
  std::list<conn_entry> entries(const std::string& name) const;

 private:
  bool watched(const std::string& name) const;
  void halt();

  logger::log_func_t log_;
  task::timing_task_t& timing_;
  const options_t options_;
  flow_table_t flows_;
  connection_poller_t poller_;
  capture_helper_t capture_;

  mutable std::mutex connections_mutex_;  // process_connections
  std::map<std::string, std::list<conn_entry>> process_connections_;

  struct rates_t {
    float up = 0;
    float down = 0;
  };
  mutable std::mutex watch_mutex_;  // watch_list
  std::map<std::string, rates_t> watch_list_;

  // The pruning task checks this under its mutex, so it never runs on a
  // monitor that is being destroyed.
  struct prune_guard_t {
    std::mutex mutex;
    net_flow_t* monitor = nullptr;
  };
  std::shared_ptr<prune_guard_t> prune_guard_;
  std::shared_ptr<task::timer_handle_t> prune_timer_;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace morvel::netdiag
