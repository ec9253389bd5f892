// The convenience fetches built on client_t: the client program's text GET
// with its version appended (single and retrying) and the updater's download.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "common/http/client.h"
#include "common/log/logger.h"

namespace http {

using sleep_func_t = std::function<void(std::chrono::milliseconds)>;

// Sleeps the calling thread.
sleep_func_t thread_sleep();

inline constexpr int retry_attempts = 12;
inline constexpr int retry_timeout_s = 60;
inline constexpr std::chrono::milliseconds retry_pause{10'000};

// Owns what http_get needs besides the URL: the log function and the
// program's version text, read once by whoever builds it (app_version()).
class getter_t {
 public:
  getter_t(logger::log_func_t log, std::string app_version, client_options_t options = {},
           sleep_func_t sleep = thread_sleep());

  // GET url + ("?" unless it ends in "&") + "app_ver=" + version with all
  // four time-outs set to timeout_s; the body as text, empty on any failure.
  // Never raises; logs the failure and the outcome (the body as
  // body_summary gives it: a fetched program is no log line).
  std::string http_get(const std::string& url, int timeout_s) const;

  // Up to 12 http_get attempts of 60 s each until one returns a non-empty
  // body, pausing 10 s after every empty result (the last one included).
  std::string http_get_retry(const std::string& url) const;

 private:
  logger::log_func_t log_;
  std::string version_;
  client_options_t options_;
  sleep_func_t sleep_;
};

inline constexpr int download_attempts = 3;
inline constexpr int download_timeout_ms = 60'000;

using now_func_t = std::function<std::time_t()>;

// GET url + "?random=" + now() (seconds since 1970) with 60 s time-outs, up
// to three attempts; raises the third attempt's error unchanged. Name
// resolution and connection share one 60 s limit, and a transfer below
// 1 byte/s for as long fails, so every attempt ends in bounded time.
// options.max_body bounds the accepted size.
// timeout_ms replaces the 60 s time-outs (tests of slow servers).
bytes_t download_bytes(const std::string& url, const client_options_t& options = {},
                       const now_func_t& now = [] { return std::time(nullptr); },
                       int timeout_ms = download_timeout_ms);

}  // namespace http
