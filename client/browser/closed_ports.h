// Loopback ports no page may reach: the streaming link's. The link accepts
// programs of the client's own user, and the views' network process is one.
// Every view drops a request or WebSocket to such a port under any name of
// the loopback; what the engine's normalised URLs can name is covered here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morvel::cef {

// True for a host (as a URL names it, IPv6 in brackets, any case) that
// reaches this machine's loopback: "localhost" and names below it (with or
// without a final dot), 127.0.0.0/8 and 0.0.0.0 in dotted form, [::1], [::]
// and the IPv4-mapped forms of 127.0.0.0/8 and 0.0.0.0.
bool is_loopback_host(std::string host);

// True when the URL names a loopback host (above) at one of the ports: its
// own port, or its scheme's default (80 for http and ws, 443 for https and wss).
bool is_closed_port_url(const std::string& url, const std::vector<std::uint16_t>& ports);

// The engine's content rules (the JSON of a content-blocker list) that block
// every load and every WebSocket of any frame to the ports under the loopback
// names above, user information in the URL or not. Each port is named in the
// URL (the engine leaves a scheme's default port out, and no closed port is
// one). "" for no ports.
std::string closed_port_rules(const std::vector<std::uint16_t>& ports);

}  // namespace morvel::cef
