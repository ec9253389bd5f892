// A small loopback HTTP/1.1 server for tests, plain or over TLS. Each
// connection carries one request; the handler's answer is written as a
// script of raw pieces and pauses, so tests can shape slow, truncated or
// malformed answers as well as ordinary ones.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/http/testing/test_ca.h"

namespace http::testing {

struct request_t {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;

  // Value of the first header of that name (case-insensitive), if any.
  std::optional<std::string> header(const std::string& name) const;
};

struct response_t {
  struct step_t {
    std::string bytes;
    std::chrono::milliseconds pause_before{0};
  };
  std::vector<step_t> steps;  // written in order; the connection closes after the last

  // A complete answer; without content_length the body ends with the connection.
  static response_t make(int status, const std::string& reason, const std::string& body = {},
                         bool content_length = true,
                         const std::vector<std::pair<std::string, std::string>>& headers = {});
  static response_t ok(const std::string& body) { return make(200, "OK", body); }
  static response_t redirect(const std::string& location, int status = 302);
  // Raw bytes, for malformed or truncated answers.
  static response_t raw(std::string bytes);
  // The file at `path` (a request path, without query) below root: 200 with its
  // bytes, 404 when it is not a regular file, 403 for a path with "..".
  static response_t file_under(const std::filesystem::path& root, const std::string& path);

  // Appends a pause and then more raw bytes.
  response_t& then(std::chrono::milliseconds pause, std::string bytes = {});
  // Waits before the first byte is written.
  response_t& after(std::chrono::milliseconds pause);
};

class test_server_t {
 public:
  using handler_t = std::function<response_t(const request_t&)>;

  // Listens on 127.0.0.1 at a free port; TLS when tls is given.
  explicit test_server_t(handler_t handler, std::optional<tls_files_t> tls = std::nullopt);
  ~test_server_t();
  test_server_t(const test_server_t&) = delete;
  test_server_t& operator=(const test_server_t&) = delete;

  std::uint16_t port() const;
  // "http(s)://<host>:<port>" + path_and_query; path_and_query starts with '/'.
  std::string url(const std::string& path_and_query, const std::string& host = "127.0.0.1") const;
  // "http(s)://127.0.0.1:<port>", nothing after it.
  std::string origin() const;
  // Every request received so far, in order.
  std::vector<request_t> requests() const;

  // Stops listening, cuts open connections short and joins every thread.
  void stop();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace http::testing
