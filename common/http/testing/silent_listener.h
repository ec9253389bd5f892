// A loopback port whose accept queue is full: the kernel drops every new
// connection's first packet, so a client's connect hangs as it would toward
// a server whose packets are dropped on the way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace http::testing {

class silent_listener_t {
 public:
  silent_listener_t();
  ~silent_listener_t();
  silent_listener_t(const silent_listener_t&) = delete;
  silent_listener_t& operator=(const silent_listener_t&) = delete;

  std::uint16_t port() const { return port_; }
  // "<scheme>://127.0.0.1:<port>"
  std::string origin(const std::string& scheme = "https") const;

 private:
  int listener_ = -1;
  std::vector<int> fillers_;
  std::uint16_t port_ = 0;
};

}  // namespace http::testing
