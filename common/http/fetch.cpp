#include "common/http/fetch.h"

#include "common/http/body_summary.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

namespace http {

sleep_func_t thread_sleep() {
  return [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
}

getter_t::getter_t(logger::log_func_t log, std::string app_version, client_options_t options,
                   sleep_func_t sleep)
    : log_(log ? std::move(log) : logger::null_log()), version_(std::move(app_version)), options_(std::move(options)),
      sleep_(sleep ? std::move(sleep) : thread_sleep()) {}

std::string getter_t::http_get(const std::string& url, int timeout_s) const {
  std::string result;
  try {
    std::string full = url;
    // Only a URL ending in "&" takes the parameter as is; any other gets a
    // "?", even one that already has a query.
    if (full.empty() || full.back() != '&') full += '?';
    full += "app_ver=" + version_;
    client_t client(full, false, options_);
    client.set_timeouts(timeout_s * 1000);
    const bytes_t body = client.request({}, std::string());
    result.assign(body.begin(), body.end());
  } catch (const std::exception& e) {
    log_(logger::level_t::error, logger::format("http get url[%s] error[%s]", url, e.what()));
    result.clear();
  }
  log_(logger::level_t::info, logger::format("http get url[%s], ack[%s]", url, body_summary(result)));
  return result;
}

std::string getter_t::http_get_retry(const std::string& url) const {
  std::string result;
  for (int attempt = 0; attempt < retry_attempts; ++attempt) {
    result = http_get(url, retry_timeout_s);
    if (!result.empty()) break;
    sleep_(retry_pause);
  }
  return result;
}

bytes_t download_bytes(const std::string& url, const client_options_t& options, const now_func_t& now,
                       int timeout_ms) {
  for (int attempt = 1;; ++attempt) {
    try {
      client_options_t bounded = options;
      if (bounded.low_speed_bytes == 0) {
        bounded.low_speed_bytes = 1;
        bounded.low_speed_s = std::max(1, timeout_ms / 1000);
      }
      client_t client(url + "?random=" + std::to_string(static_cast<long long>(now())), false, bounded);
      // curl has one limit for resolving and connecting together (their sum
      // when both are set): the 60 s bound both together.
      client.set_timeouts(0, timeout_ms, timeout_ms, timeout_ms);
      return client.request({}, std::string());
    } catch (const std::exception&) {
      if (attempt >= download_attempts) throw;
    }
  }
}

}  // namespace http
