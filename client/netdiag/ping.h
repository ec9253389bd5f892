// Probing one address: ICMP echo first, the HTTP probe when ICMP gives no
// answer, the last of several probes counting.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "client/netdiag/echo_packet.h"
#include "client/netdiag/icmp_pinger.h"
#include "common/log/logger.h"

namespace morvel::netdiag {

// The probe servers answer OPTIONS on this port and path with 204.
inline constexpr std::uint16_t probe_http_port = 13080;
inline constexpr const char* probe_http_path = "/ping";

struct probe_options_t {
  icmp_access_t icmp = icmp_access_t::automatic;
  // Limit of each HTTP request in tenths of a second. A server that accepts
  // and never answers must not hold the ping lane forever.
  unsigned http_timeout_tenths = 20;
  // When set and true, the probes still to come are skipped and fail, so
  // a page asking for millions of tries cannot hold the client at exit.
  const std::atomic<bool>* cancel = nullptr;
};

struct ping_result_t {
  std::string address;            // as the page gave it
  std::int32_t take_up_time = -1;  // milliseconds; -1 when the last probe failed
};

// OPTIONS http://<address>:13080/ping twice on one connection: the first sets
// the connection up, the second is timed. Only 204 counts. timeout_tenths 0
// means no limit. Fails at once for an address text that is not a plain host
// name or address, which would otherwise steer the request elsewhere.
bool http_ping(echo_reply_t& reply, unsigned timeout_tenths, const std::string& address);

// ICMP to the dotted-IPv4 value of the text, else the HTTP probe.
bool ping_once(icmp_pinger_t& pinger, const std::string& address, echo_reply_t& reply,
               const probe_options_t& options = {});

// tries - 1 preliminary probes (each logged, then a 20 ms pause), then the
// one whose time is reported ("单 ping" logged on success). log is the
// facade's own log.
ping_result_t ping_address(const std::string& address, unsigned tries, const logger::log_func_t& log,
                           const probe_options_t& options = {});

}  // namespace morvel::netdiag
