// Whether a request was addressed to this server under a name the client's
// own pages use. A page elsewhere on the machine can point a name it owns at
// 127.0.0.1 (DNS rebinding); its requests then carry that name, not ours.
#pragma once

#include <cstdint>

#include "client/browser/page_server/request.h"

namespace morvel::page {

enum class host_verdict_t {
  ours,     // Host is 127.0.0.1:<port> or localhost:<port>
  bad,      // no Host in an HTTP/1.1 request, or more than one: 400
  foreign,  // addressed to another name or port: 421
};

// `port` is the port the connection came in on. An absolute-form target's
// authority must pass the same test as the Host header. HTTP/1.0 allows a
// request without Host; no browser sends one, so it is served.
host_verdict_t check_host(const request_t& request, std::uint16_t port);

}  // namespace morvel::page
