// A small synchronous HTTP(S) client for one URL. Every failure, of the
// transport or an unexpected status, is raised as http::http_error_t.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/http/http_error.h"

namespace http {

// The environment variable naming a PEM file of extra certificate
// authorities trusted besides the system's (private update servers, tests).
inline constexpr const char* ca_file_env = "ORBIN_CA_FILE";

// The value of ca_file_env, empty when unset.
std::string ca_file_from_env();

struct client_options_t {
  // Extra trusted authorities (PEM); the system's stay trusted as well.
  std::string ca_file = ca_file_from_env();
  // Largest response body accepted; 0 means no bound. A larger body fails
  // with error 12184 before it is held in memory.
  std::size_t max_body = 0;
  // Bound on one whole exchange (connect, send, answer) in milliseconds;
  // 0 means none beyond the four time-outs.
  int total_timeout_ms = 0;
  // Keep connections, TLS sessions and name lookups between requests of this
  // process (many files from one server). Off by default, so a request that
  // measures a round trip (a probe) always opens its own connection.
  bool share_connections = false;
  // A transfer slower than low_speed_bytes per second for low_speed_s
  // seconds fails with 12002, so a peer that trickles keeps no request
  // forever; either 0 means no such limit.
  long low_speed_bytes = 0;
  long low_speed_s = 0;
  // Asked about once a second during an exchange (connecting included) and
  // before each attempt of a retrying fetch; true ends it as a time-out
  // (12002). Lets a caller bound several requests together.
  std::function<bool()> give_up = {};
};

using headers_t = std::map<std::string, std::string>;
using bytes_t = std::vector<std::uint8_t>;

// Takes a response body as it arrives, so a large one is never held whole.
// Each call returns an error text that stops the transfer, or empty text.
struct body_receiver_t {
  // Before the first byte (also for an empty body): the status, 200 or 206,
  // and the Content-Range header's value (empty when there is none).
  std::function<std::string(long status, const std::string& content_range)> start;
  std::function<std::string(const std::uint8_t* data, std::size_t size)> write;
};

// Default time-outs in milliseconds; 0 means no limit.
inline constexpr int default_resolve_timeout_ms = 0;
inline constexpr int default_connect_timeout_ms = 60'000;
inline constexpr int default_send_timeout_ms = 30'000;
inline constexpr int default_receive_timeout_ms = 30'000;

class client_t {
 public:
  // Splits the URL; raises 12005 for a URL that cannot be parsed and 12006
  // for a scheme other than http or https. post chooses the verb of request().
  client_t(const std::string& url, bool post, client_options_t options = {});
  ~client_t();
  client_t(const client_t&) = delete;
  client_t& operator=(const client_t&) = delete;

  // The four time-outs in milliseconds (0 = no limit).
  void set_timeouts(int resolve_ms, int connect_ms, int send_ms, int receive_ms);
  void set_timeouts(int all_ms) { set_timeouts(all_ms, all_ms, all_ms, all_ms); }

  // GET or POST with the headers in map order and the body; only status 200
  // is accepted; returns the whole response body.
  bytes_t request(const headers_t& headers, const std::string& body);

  // GET with the headers, the body handed to receiver piece by piece; status
  // 200 passes, and 206 (a part, when the headers asked for a Range). An
  // error text of the receiver is raised as http_error_t with that text.
  void get_into(const headers_t& headers, const body_receiver_t& receiver);

  // OPTIONS with the headers; only status 204 is accepted; reads nothing.
  void options(const headers_t& headers);

  const std::string& url() const { return url_; }
  bool secure() const { return secure_; }
  std::uint16_t port() const { return port_; }
  const std::string& host() const { return host_; }
  // Path including any query part.
  const std::string& path() const { return path_; }

 private:
  struct impl;
  enum class verb_t { get, post, options };

  // One exchange on the client's handle; only 200 (204 for OPTIONS) passes.
  bytes_t perform(verb_t verb, const headers_t& headers, const std::string& body,
                  const body_receiver_t* receiver = nullptr);

  std::string url_;
  bool secure_ = false;
  std::uint16_t port_ = 0;
  std::string host_;
  std::string path_;
  bool post_ = false;
  client_options_t options_;
  int resolve_ms_ = default_resolve_timeout_ms;
  int connect_ms_ = default_connect_timeout_ms;
  int send_ms_ = default_send_timeout_ms;
  int receive_ms_ = default_receive_timeout_ms;
  std::unique_ptr<impl> impl_;
};

}  // namespace http
