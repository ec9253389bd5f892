// Looks for the streaming client's process and reports its connections from
// the system's tables: every pass its TCP connections (except time-wait)
// and its first UDP endpoint, then, one interval later, the end of the pass.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "client/netdiag/conn_table.h"
#include "common/sys/process.h"

namespace morvel::netdiag {

class connection_poller_t {
 public:
  using conn_callback_t = std::function<void(const conn_info_t&)>;

  struct options_t {
    std::string process;                                 // the executable name looked for
    std::chrono::milliseconds interval{5000};            // between passes
    // Between looks while it is not running; look_now() brings the next look forward.
    std::chrono::milliseconds absent_interval{2000};
  };

  explicit connection_poller_t(options_t options);
  ~connection_poller_t();
  connection_poller_t(const connection_poller_t&) = delete;
  connection_poller_t& operator=(const connection_poller_t&) = delete;

  // Before start.
  void set_callbacks(std::function<void()> after_pass, conn_callback_t tcp, conn_callback_t udp);
  // Before start: told on the poller's thread when the process is found
  // (true) and when it is gone (false), once per change.
  void set_presence(std::function<void(bool)> presence);
  void start();
  // Wakes the thread from its sleep and joins it. Idempotent.
  void stop();
  // While the process is not running: look for it now (it may have just started).
  void look_now();

  std::uint32_t watched_pid() const { return pid_.load(); }

 private:
  void run();
  // Sleeps for d unless stopped meanwhile; false when stopped.
  bool sleep_for(std::chrono::milliseconds d);
  void pass(std::uint32_t pid);

  const options_t options_;
  std::function<void()> after_pass_;
  conn_callback_t on_tcp_;
  conn_callback_t on_udp_;
  std::function<void(bool)> on_presence_;
  bool present_ = false;  // the poller's thread only
  std::atomic<std::uint32_t> pid_{0};
  // The poller's thread only: reads each process's name once, not every look.
  process_name_watch_t processes_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool look_now_ = false;
  std::thread thread_;
};

}  // namespace morvel::netdiag
