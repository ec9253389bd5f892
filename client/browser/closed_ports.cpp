/*
 * Decides whether a URL reaches a closed loopback port, and writes the engine's content rules that
 * block the same URLs. is_closed_port_url takes the URL's origin, splits it into scheme and host,
 * cuts any port off the host, asks is_loopback_host, and then compares the origin's port (or the
 * scheme's default) with the list. is_loopback_host lower-cases the host and tries a bracketed
 * IPv6 literal, then the localhost names, then a dotted IPv4 form. closed_port_rules builds its
 * JSON on its own, with one rule for each port, host pattern and user-information form.
 */
#include "client/browser/closed_ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "client/browser/origin.h"

namespace morvel::cef {

namespace {

// The length test comes first, so compare is never given a start before the beginning of the text.
bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The four numbers of a dotted IPv4 address, each 0..255 in decimal.
bool dotted_ipv4(const std::string& host, unsigned char (&out)[4]) {
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && (at >= host.size() || host[at++] != '.')) return false;
    const std::size_t start = at;
    unsigned value = 0;
    while (at < host.size() && std::isdigit(static_cast<unsigned char>(host[at])) && at - start < 3)
      value = value * 10 + static_cast<unsigned>(host[at++] - '0');
    // An empty group, or one above 255 such as "256", rejects the host.
    if (at == start || value > 255) return false;
    out[i] = static_cast<unsigned char>(value);
  }
  return at == host.size();
}

bool loopback_ipv4(const unsigned char (&a)[4]) {
  return a[0] == 127 || (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0);
}

bool loopback_ipv6(const std::string& inner) {
  in6_addr a{};
  // Any text inet_pton does not accept as an IPv6 address counts as not loopback.
  if (inet_pton(AF_INET6, inner.c_str(), &a) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_UNSPECIFIED(&a)) return true;
  if (!IN6_IS_ADDR_V4MAPPED(&a)) return false;
  unsigned char v4[4];
  std::memcpy(v4, a.s6_addr + 12, 4);
  return loopback_ipv4(v4);
}

// The port of an origin ("scheme://host[:port]"), the scheme's default when
// it names none; 0 when neither.
unsigned origin_port(const std::string& origin, const std::string& scheme, const std::string& host) {
  const std::size_t host_end = scheme.size() + 3 + host.size();
  if (origin.size() > host_end + 1 && origin[host_end] == ':') {
    unsigned port = 0;
    for (std::size_t i = host_end + 1; i < origin.size(); ++i) {
      port = port * 10 + static_cast<unsigned>(origin[i] - '0');
      // Returns 0 as soon as the value passes 65535.
      if (port > 65535) return 0;
    }
    return port;
  }
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return 0;
}

}  // namespace

bool is_loopback_host(std::string host) {
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  // A bracketed host is only ever judged as IPv6, with the brackets removed.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    return loopback_ipv6(host.substr(1, host.size() - 2));
  // One final dot is dropped, so "localhost." and "a.localhost." match. The ".localhost" suffix
  // keeps "mylocalhost" out.
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host == "localhost" || ends_with(host, ".localhost")) return true;
  unsigned char v4[4];
  return dotted_ipv4(host, v4) && loopback_ipv4(v4);
}

bool is_closed_port_url(const std::string& url, const std::vector<std::uint16_t>& ports) {
  // With no ports nothing is closed, and the URL is never parsed.
  if (ports.empty()) return false;
  const std::string origin = url_origin(url);
  if (origin.empty()) return false;
  const std::size_t scheme_end = origin.find("://");
  const std::string scheme = origin.substr(0, scheme_end);
  std::string host = origin.substr(scheme_end + 3);
  // An IPv6 host holds colons of its own; its port follows the bracket.
  const std::size_t port_colon = host.rfind(':');
  // A colon is taken as the port separator only when there is no ']' or it comes after the last
  // one. "[::1]:9990" loses ":9990", while "[::1]" keeps its inner colons.
  if (port_colon != std::string::npos && (host.find(']') == std::string::npos || port_colon > host.rfind(']')))
    host.erase(port_colon);
  if (!is_loopback_host(host)) return false;
  const unsigned port = origin_port(origin, scheme, host);
  return std::find(ports.begin(), ports.end(), port) != ports.end();
}

std::string closed_port_rules(const std::vector<std::uint16_t>& ports) {
  // No ports gives an empty string, not an empty JSON array.
  if (ports.empty()) return {};
  // The engine's URL patterns know no alternatives: one rule per host form.
  // Hosts as the engine writes them: lower case, IPv4 dotted, IPv6 compressed.
  static const char* const hosts[] = {
      "localhost\\\\.?",
      "[a-z0-9_.-]*\\\\.localhost\\\\.?",
      "127\\\\.[0-9]+\\\\.[0-9]+\\\\.[0-9]+",
      "0\\\\.0\\\\.0\\\\.0",
      "\\\\[::1?\\\\]",
      "\\\\[::ffff:7f[0-9a-f][0-9a-f]:[0-9a-f]+\\\\]",
      "\\\\[::ffff:0:0\\\\]",
  };
  // Each host pattern is emitted twice: once straight after the scheme, and once after any user
  // information ending in "@".
  static const char* const users[] = {"", ".*@"};
  std::string json = "[";
  // Two ports give 2 × 7 × 2 = 28 rules.
  for (const std::uint16_t port : ports) {
    for (const char* host : hosts) {
      for (const char* user : users) {
        // The json holds only "[" before the first rule, so every rule but the first is preceded
        // by a comma.
        if (json.size() > 1) json += ",";
        // "\\\\" in the C++ source becomes "\\" in the JSON, which reads back as one backslash
        // escaping a dot in the pattern. Each filter is anchored with ^ and ends in ":port/", so
        // 9990 matches neither 99900 nor 19990.
        json += R"({"trigger":{"url-filter":"^[a-z][a-z0-9+.-]*://)";
        json += user;
        json += host;
        json += ":" + std::to_string(port) + R"(/"},"action":{"type":"block"}})";
      }
    }
  }
  return json + "]";
}

}  // namespace morvel::cef
