// The traffic monitor's side of the packet capture. Capturing needs a right
// (CAP_NET_RAW) that no program loading GTK may hold, so a small helper
// program captures and reports, over a pipe, the packets of sockets owned by
// the user who runs it (protocol in capture_report.h); this starts it, reads
// its reports into the flow table and sweeps the table. Without the helper,
// or when it cannot capture, nothing is counted and that is logged once.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>

#include "client/netdiag/flow_table.h"
#include "common/log/logger.h"

namespace morvel::netdiag {

// The helper's file name; the client runs the one beside itself.
inline constexpr const char* capture_program_name = "orbin_capture";

class capture_helper_t {
 public:
  // program: the helper's absolute path; empty for no capture at all.
  capture_helper_t(flow_table_t& flows, logger::log_func_t log, std::string program);
  ~capture_helper_t();
  capture_helper_t(const capture_helper_t&) = delete;
  capture_helper_t& operator=(const capture_helper_t&) = delete;

  // Starts the helper and the thread that reads it; false (logged) when the
  // helper cannot be started. A helper that then cannot capture says so,
  // and that is logged instead.
  bool start();
  // Ends the helper, wakes the thread and joins it. Idempotent; start() may
  // follow and runs a new helper.
  void stop();

  // Set once the helper has said that its capture is open.
  bool capturing() const { return capturing_.load(); }

 private:
  void run();
  void on_line(std::string_view line);
  void unavailable(const std::string& why);
  void end_helper();

  flow_table_t& flows_;
  logger::log_func_t log_;
  const std::string program_;
  pid_t pid_ = -1;
  int pipe_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> capturing_{false};
  // The reading thread's own state.
  bool greeted_ = false;
  bool logged_unavailable_ = false;
  bool logged_bad_line_ = false;
  std::thread thread_;
};

}  // namespace morvel::netdiag
