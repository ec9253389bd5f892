// The probe servers' side of the HTTP probe: OPTIONS "/ping" answered with
// 204 on port 13080, connections kept open between requests. For the demo
// and the tests; status and silence can be chosen to play a faulty server.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace orbin_tools {

struct responder_options_t {
  std::string address = "0.0.0.0";  // IPv4 address to listen on
  std::uint16_t port = 13080;        // 0: any free port
  int status = 204;                  // answer to OPTIONS /ping
  bool silent = false;               // read requests, never answer
};

class probe_responder_t {
 public:
  // Listens at once; throws std::system_error when the address cannot be bound.
  explicit probe_responder_t(responder_options_t options);
  ~probe_responder_t();
  probe_responder_t(const probe_responder_t&) = delete;
  probe_responder_t& operator=(const probe_responder_t&) = delete;

  std::uint16_t port() const;
  // Requests for OPTIONS /ping seen so far.
  std::uint64_t ping_requests() const;
  // Closes the listener and every connection, joins every thread.
  void stop();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace orbin_tools
