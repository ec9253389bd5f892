// The client's local page server: serves the installation folder over HTTP
// on 127.0.0.1 to the client's own pages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/log/logger.h"

namespace task {
class timing_task_t;
}

namespace morvel {

class page_server_t {
 public:
  // The client's server: its own logger writing the "local_svr" daily log
  // below the installation folder, its own timing task, and the
  // installation folder as the served folder.
  page_server_t();

  // A server on given collaborators, none of which it owns: every log line
  // goes to `log`, `static_dir` is served, and `timing` (may be null) is
  // started by start().
  page_server_t(logger::log_func_t log, std::string static_dir, task::timing_task_t* timing);

  ~page_server_t();
  page_server_t(const page_server_t&) = delete;
  page_server_t& operator=(const page_server_t&) = delete;

  // Decimal text of the first port from 9980 on which no TCP socket of the
  // machine listens (any address).
  static std::string choose_port();
  static bool is_port_listening(std::uint16_t port);

  // Serves until stop(); blocks the calling thread. Listens on 127.0.0.1
  // only. A port that cannot be listened on is logged as an error and start
  // returns at once.
  void start(const std::string& port);

  // Stops a running server so that start() returns; does nothing when the
  // server is not running.
  void stop();

  logger::log_func_t log_func() const;

  // Writes the "local_svr" log's buffered lines to its file now; nothing
  // for a server built on given collaborators.
  void flush_logs();

  struct impl;

 private:
  void serve(const std::string& port);

  std::unique_ptr<impl> impl_;
};

}  // namespace morvel
