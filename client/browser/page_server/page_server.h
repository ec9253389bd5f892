// The client's local page server: serves the installation folder, but for
// its private data, over HTTP on 127.0.0.1 to the client's own pages.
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
  // The same with the log below log_base (ending in '/'; empty: no file)
  // and verbose lines as the settings say.
  page_server_t(bool verbose, const std::string& log_base);

  // A server on given collaborators, none of which it owns: every log line
  // goes to `log`, `static_dir` is served, and `timing` (may be null) is
  // started by start().
  page_server_t(logger::log_func_t log, std::string static_dir, task::timing_task_t* timing);

  ~page_server_t();
  page_server_t(const page_server_t&) = delete;
  page_server_t& operator=(const page_server_t&) = delete;

  static constexpr std::uint16_t first_port = 9980;

  // Binds and listens on 127.0.0.1 at the first port from `first` upwards
  // on which both succeed, and returns it: the port is the server's before
  // anyone is told of it, so whatever loads pages from it gets ours. 0 when
  // no port could be taken (logged as an error). Once, before start().
  std::uint16_t open(std::uint16_t first = first_port);

  // Serves the port open() took until stop(); blocks the calling thread.
  // Returns at once when open() took none.
  void start();

  // Stops a running server so that start() returns; does nothing when the
  // server is not running.
  void stop();

  logger::log_func_t log_func() const;

  // Writes the "local_svr" log's buffered lines to its file now; nothing
  // for a server built on given collaborators.
  void flush_logs();

  struct impl;

 private:
  void serve();

  std::unique_ptr<impl> impl_;
};

}  // namespace morvel
