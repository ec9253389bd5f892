// The stand-in's side of the client's link: connects to 127.0.0.1:<port>,
// reports its state, delay and idle time, and takes video configurations.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "tools/vantor/vantor_log.h"

namespace vantor {

class link_client_t {
 public:
  // on_closed runs (on the link's thread) when the client closes the link.
  link_client_t(log_t& log, std::function<void()> on_closed);
  ~link_client_t();
  link_client_t(const link_client_t&) = delete;
  link_client_t& operator=(const link_client_t&) = delete;

  void start(std::uint16_t port);
  void stop();
  // A key or mouse input happened in the window.
  void note_input();

 private:
  void run(std::uint16_t port);
  bool connect_link(std::uint16_t port);
  bool send_packet(std::uint16_t type, const std::string& body);
  bool set_status(int status, int retry, const std::string& msg);
  double round_trip_ms() const;

  log_t& log_;
  std::function<void()> on_closed_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<long long> last_input_ms_;
  int fd_ = -1;
  int wake_fd_ = -1;
  int status_ = -1;
};

}  // namespace vantor
