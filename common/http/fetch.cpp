/*
 * Implements the fetches declared alongside it. getter_t builds a versioned URL, runs one client_t
 * GET and turns every exception into an empty, logged result; http_get_retry repeats that with an
 * injected pause. For downloads, fetch_into makes one whole or ranged GET into a download_sink_t,
 * checking the Content-Range start against what the sink already holds. download_into rotates
 * fetch_into over several URLs for a few rounds, and the sink carries partial bytes from one
 * attempt to the next. memory_sink_t is the in-memory sink that download_bytes uses; its byte cap
 * shows up as a write error text rather than an exception.
 */
#include "common/http/fetch.h"

#include "common/http/body_summary.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

namespace http {

sleep_func_t thread_sleep() {
  // This is the default pause. Tests pass a recorder instead, so a retry loop finishes without
  // real waiting.
  return [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
}

// An empty log or sleep function is replaced by a default, so log_ and sleep_ are always callable
// in the methods below.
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
    // An empty header map and an empty body make a plain GET. A non-200 status arrives as an
    // exception, which the catch logs as, for example, "error[404 Not Found]".
    const bytes_t body = client.request({}, std::string());
    result.assign(body.begin(), body.end());
  } catch (const std::exception& e) {
    log_(logger::level_t::error, logger::format("http get url[%s] error[%s]", url, e.what()));
    // Clearing drops anything assigned before the failure, so every failure yields exactly the
    // empty string that http_get_retry treats as failure.
    result.clear();
  }
  // This runs on success and on failure alike. It logs the caller's URL without the appended
  // version, and body_summary keeps binary bodies out of the log line.
  log_(logger::level_t::info, logger::format("http get url[%s], ack[%s]", url, body_summary(result)));
  return result;
}

std::string getter_t::http_get_retry(const std::string& url) const {
  std::string result;
  for (int attempt = 0; attempt < retry_attempts; ++attempt) {
    result = http_get(url, retry_timeout_s);
    // Only a non-empty body stops the loop, so an empty 200 answer is retried just like an error.
    if (!result.empty()) break;
    sleep_(retry_pause);
  }
  return result;
}

std::string memory_sink_t::restart() {
  // Dropping bytes held in memory cannot fail, so the error text is always empty.
  body_.clear();
  return {};
}

std::string memory_sink_t::write(const std::uint8_t* data, std::size_t size) {
  // The cap is checked against the total after the append. With max 10 and 8 bytes held, a 3-byte
  // chunk is refused whole and nothing is appended. The error is handed back as text for the
  // receiver to report.
  if (max_ != 0 && body_.size() + size > max_) return http_error_t(error_t::response_too_large).what();
  body_.insert(body_.end(), data, data + size);
  return {};
}

namespace {

// The first byte position of a Content-Range value "bytes <first>-<last>/<size>".
std::optional<std::uint64_t> range_start(const std::string& value) {
  constexpr std::string_view unit = "bytes ";
  if (value.compare(0, unit.size(), unit) != 0) return std::nullopt;
  std::uint64_t first = 0;
  std::size_t i = unit.size();
  const std::size_t digits_from = i;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    // The guard runs before the multiply. Once first exceeds (2^64-10)/10, first*10+9 could wrap,
    // so the value is refused instead.
    if (first > (UINT64_MAX - 9) / 10) return std::nullopt;
    first = first * 10 + static_cast<std::uint64_t>(value[i] - '0');
  }
  if (i == digits_from || i >= value.size() || value[i] != '-') return std::nullopt;
  return first;
}

}  // namespace

void fetch_into(const std::string& url, download_sink_t& sink, const client_options_t& options, const now_func_t& now,
                int timeout_ms) {
  client_options_t bounded = options;
  // A zero low-speed floor would let a stalled body hang forever. The floor becomes 1 byte/s held
  // for the timeout in whole seconds, at least 1: 60000 ms gives 1 B/s over 60 s, and 500 ms gives
  // 1 B/s over 1 s.
  if (bounded.low_speed_bytes == 0) {
    bounded.low_speed_bytes = 1;
    bounded.low_speed_s = std::max(1, timeout_ms / 1000);
  }
  // This snapshot is taken once. Both the Range header and the start check in receiver.start
  // compare against it, not against later sink sizes.
  const std::uint64_t held = sink.size();
  // The "?random=" parameter is appended even when url already has a query, as in
  // "/f.bin?v=2?random=1700000000".
  client_t client(url + "?random=" + std::to_string(static_cast<long long>(now())), false, bounded);
  // curl has one limit for resolving and connecting together (their sum
  // when both are set): the 60 s bound both together.
  client.set_timeouts(0, timeout_ms, timeout_ms, timeout_ms);
  headers_t headers;
  // With 1000 bytes held the header reads "bytes=1000-". With nothing held no Range is sent, so a
  // whole answer is expected.
  if (held > 0) headers["Range"] = "bytes=" + std::to_string(held) + "-";
  body_receiver_t receiver;
  receiver.start = [&](long status, const std::string& content_range) -> std::string {
    // A whole answer: the server ignored the range, or there was none.
    if (status != 206) return held > 0 ? sink.restart() : std::string();
    const auto first = range_start(content_range);
    // A 206 is accepted only if bytes were held and the part starts exactly there. With 1000 held,
    // "bytes 1000-1999/2000" continues, while "bytes 0-1999/2000" or an unparsable value fails.
    if (held == 0 || !first || *first != held) {
      return "part[" + content_range + "] does not continue at byte " + std::to_string(held);
    }
    return {};
  };
  // The sink's error text passes straight back as the callback's result.
  receiver.write = [&](const std::uint8_t* data, std::size_t size) { return sink.write(data, size); };
  client.get_into(headers, receiver);
}

void download_into(const std::vector<std::string>& urls, download_sink_t& sink, const client_options_t& options,
                   const now_func_t& now, int timeout_ms, std::size_t* first) {
  if (urls.empty()) throw http_error_t(error_t::invalid_url);
  // A null or out-of-range *first falls back to index 0.
  const std::size_t start = first != nullptr && *first < urls.size() ? *first : 0;
  for (int round = 1;; ++round) {
    for (std::size_t k = 0; k < urls.size(); ++k) {
      // Each round rotates from start. With 3 URLs and start 2, every round tries 2, 0, 1.
      const std::size_t i = (start + k) % urls.size();
      // give_up is asked before every attempt and raises timeout, not the previous attempt's
      // error.
      if (options.give_up && options.give_up()) throw http_error_t(error_t::timeout);
      try {
        fetch_into(urls[i], sink, options, now, timeout_ms);
        if (first != nullptr) *first = i;
        return;
      } catch (const std::exception& e) {
        // Nothing lies past what the sink holds (a transfer cut after its
        // last byte, or a stale copy): the next attempt fetches it whole.
        if (std::string_view(e.what()).substr(0, 4) == "416 ") sink.restart();
        // Only the last URL of the final round rethrows. Any earlier failure moves on to the next
        // URL, and that server resumes from what the sink holds.
        if (round >= download_attempts && k + 1 == urls.size()) throw;
      }
    }
  }
}

bytes_t download_bytes(const std::string& url, const client_options_t& options, const now_func_t& now,
                       int timeout_ms) {
  memory_sink_t sink(options.max_body);
  download_into({url}, sink, options, now, timeout_ms);
  // The body is moved out of the local sink instead of being copied.
  return std::move(sink.body());
}

}  // namespace http
