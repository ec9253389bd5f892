/*
 * Decides whether a request names this server. The Host header and, for an absolute-form target,
 * its authority must each be a loopback name followed by the exact port the connection came in on.
 * check_host tests both through is_ours, folding case for ASCII letters only, in names and
 * schemes.
 */
#include "client/browser/page_server/request_host.h"

#include <string>
#include <string_view>

namespace morvel::page {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_ours(std::string_view authority, const std::string& port) {
  for (std::string_view name : {std::string_view("127.0.0.1:"), std::string_view("localhost:")}) {
    if (authority.size() == name.size() + port.size() && iequals(authority.substr(0, name.size()), name) &&
        authority.substr(name.size()) == port) {
      return true;
    }
  }
  return false;
}

// The authority of an absolute-form target ("http://host:port/path"), if it is one.
bool absolute_authority(std::string_view target, std::string_view& authority) {
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (target.size() >= scheme.size() && iequals(target.substr(0, scheme.size()), scheme)) {
      target.remove_prefix(scheme.size());
      authority = target.substr(0, target.find_first_of("/?#"));
      return true;
    }
  }
  return false;
}

}  // namespace

host_verdict_t check_host(const request_t& request, std::uint16_t port) {
  const std::string port_text = std::to_string(port);
  const std::string* host = nullptr;
  for (const header_t& header : request.headers) {
    if (!iequals(header.name, "Host")) continue;
    // A second Host header makes the request bad, even when it repeats the first.
    if (host != nullptr) return host_verdict_t::bad;
    host = &header.value;
  }
  if (host == nullptr && !(request.version_major == 1 && request.version_minor == 0)) return host_verdict_t::bad;
  if (host != nullptr && !is_ours(*host, port_text)) return host_verdict_t::foreign;
  std::string_view authority;
  if (absolute_authority(request.target, authority) && !is_ours(authority, port_text)) {
    return host_verdict_t::foreign;
  }
  return host_verdict_t::ours;
}

}  // namespace morvel::page
