// The convenience fetches built on client_t: the client program's text GET
// with its version appended (single and retrying) and the updater's download.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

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

// Where a download goes: what it holds survives a failed attempt, so the
// next attempt asks only for the rest.
class download_sink_t {
 public:
  virtual ~download_sink_t() = default;
  // Bytes held so far.
  virtual std::uint64_t size() const = 0;
  // Drops what is held (the server sends the whole content again); an error
  // text or empty.
  virtual std::string restart() = 0;
  // Appends; an error text (such as "write file error[28]") or empty.
  virtual std::string write(const std::uint8_t* data, std::size_t size) = 0;
};

// Holds the body in memory, up to max bytes (0: no bound).
class memory_sink_t : public download_sink_t {
 public:
  explicit memory_sink_t(std::size_t max = 0) : max_(max) {}
  std::uint64_t size() const override { return body_.size(); }
  std::string restart() override;
  std::string write(const std::uint8_t* data, std::size_t size) override;
  bytes_t& body() { return body_; }

 private:
  std::size_t max_;
  bytes_t body_;
};

// One GET of url + "?random=" + now() into sink, with 60 s time-outs (as
// download_bytes). When the sink holds bytes already, the request asks for
// the rest ("Range: bytes=<size>-"); a part that starts elsewhere fails the
// attempt, and a whole answer (a server that ignores Range) restarts the
// sink. Raises the attempt's error; the sink keeps what arrived.
void fetch_into(const std::string& url, download_sink_t& sink, const client_options_t& options = {},
                const now_func_t& now = [] { return std::time(nullptr); }, int timeout_ms = 60'000);

// Up to three rounds of fetch_into over urls, the addresses of one content
// on several servers: each round tries them in order from *first (0 when
// null), so a server that answered is asked first next time; a cut transfer
// resumes from what the sink holds, on whichever server answers. On success
// *first names the address that answered. Raises the last error; options.give_up
// is asked before each attempt as well.
void download_into(const std::vector<std::string>& urls, download_sink_t& sink, const client_options_t& options = {},
                   const now_func_t& now = [] { return std::time(nullptr); }, int timeout_ms = 60'000,
                   std::size_t* first = nullptr);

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
