// A small HTTP server on 127.0.0.1 for end-to-end tests: serves pages held in
// memory (those under /nocors/, or added without one, without a CORS header)
// and records every
// "/report?<text>" request, so a page that has no
// native functions can still tell the test what it saw.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orbin_test {

class loopback_server_t {
 public:
  // host: the name its URLs use ("localhost" makes an origin of its own on
  // the same address).
  explicit loopback_server_t(std::string host = "127.0.0.1");
  ~loopback_server_t();

  void add_page(const std::string& path, const std::string& html, bool cors = true);
  // Answers path with "302 Found" to location.
  void add_redirect(const std::string& path, const std::string& location);
  int port() const { return port_; }
  std::string origin() const { return "http://" + host_ + ":" + std::to_string(port_); }
  std::string url(const std::string& path) const { return origin() + path; }
  std::vector<std::string> reports() const;

 private:
  void serve();
  void answer(int fd);

  std::string host_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<std::string, bool>> pages_;  // body, CORS header
  std::map<std::string, std::string> redirects_;                 // path, location
  std::vector<std::string> reports_;
  std::thread thread_;
};

// %XX and '+' decoding of a query text.
std::string url_decode(const std::string& text);

}  // namespace orbin_test
