/*
 * Measures one address's round trip: ping_address runs the preliminary probes and then the
 * reported one through ping_once. ping_once tries ICMP, using one pinger shared by all of that
 * call's probes, and falls back to http_ping. http_ping builds its URL only from text that
 * plain_host accepts.
 */
#include "client/netdiag/ping.h"

#include <arpa/inet.h>

#include <chrono>
#include <exception>
#include <thread>

#include "common/http/client.h"

namespace morvel::netdiag {

namespace {

// Letters, digits, dots and hyphens: an IPv4 text or a host name, nothing
// that could add a port, a path, a user or a second URL to the request.
bool plain_host(const std::string& text) {
  if (text.empty() || text.size() > 253) return false;
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool http_ping(echo_reply_t& reply, unsigned timeout_tenths, const std::string& address) {
  if (!plain_host(address)) return false;
  try {
    const int limit_ms = static_cast<int>(timeout_tenths) * 100;
    http::client_options_t options;
    options.total_timeout_ms = limit_ms;
    http::client_t client("http://" + address + ":" + std::to_string(probe_http_port) + probe_http_path, false,
                          options);
    client.set_timeouts(limit_ms);
    client.options({{"Keep-Alive", "timeout=15"}});
    const auto start = std::chrono::steady_clock::now();
    client.options({});
    const auto end = std::chrono::steady_clock::now();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
    // Whole milliseconds, truncated: 1.9 ms of request time reports 1.
    reply.round_trip_ms = static_cast<std::uint32_t>(ns / 1'000'000);
    return true;
  } catch (const std::exception&) {
    // Any exception from building or sending the requests counts as a failed probe, just like a
    // refused address.
    return false;
  }
}

bool ping_once(icmp_pinger_t& pinger, const std::string& address, echo_reply_t& reply,
               const probe_options_t& options) {
  // The platform's dotted-address parser: "127.1" and the like are accepted,
  // anything else reads as 255.255.255.255, which the send refuses.
  const std::uint32_t value = ::inet_addr(address.c_str());
  if (pinger.echo(value, &reply)) return true;
  return http_ping(reply, options.http_timeout_tenths, address);
}

ping_result_t ping_address(const std::string& address, unsigned tries, const logger::log_func_t& log,
                           const probe_options_t& options) {
  // The flag is read before each probe, so a cancel set mid-run skips only the probes not yet
  // started; a null pointer means the run is never cancelled.
  const auto cancelled = [&options] { return options.cancel != nullptr && options.cancel->load(); };
  icmp_pinger_t pinger(options.icmp);
  echo_reply_t reply;
  // tries > 1 guards the unsigned tries - 1, which would wrap to 4294967295 when tries is 0; tries
  // 0 and 1 both give only the reported probe, and tries 3 gives two preliminary ones.
  for (unsigned i = 0; tries > 1 && i < tries - 1 && !cancelled(); ++i) {
    log(logger::level_t::debug, logger::format("try ping ip=%s,try_cnt=%d", address, i));
    echo_reply_t ignored;
    // Preliminary results go into a throwaway reply and are never checked.
    ping_once(pinger, address, ignored, options);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!cancelled() && ping_once(pinger, address, reply, options)) {
    log(logger::level_t::debug, logger::format("单 ping ip=%s,time=%d", address, reply.round_trip_ms));
    return {address, static_cast<std::int32_t>(reply.round_trip_ms)};
  }
  // A failed last probe and a cancellation both give -1.
  return {address, -1};
}

}  // namespace morvel::netdiag
