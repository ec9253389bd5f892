#include "client/browser/origin.h"

#include <algorithm>
#include <cctype>

namespace morvel::cef {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// The path of a URL with an origin, "/" when it has none.
std::string url_path(const std::string& url) {
  // Only reached after url_origin found a host, so "://" is present and the offset cannot wrap.
  const auto auth_begin = url.find("://") + 3;
  const auto path_begin = url.find_first_of("/?#\\", auth_begin);
  if (path_begin == std::string::npos || url[path_begin] != '/') return "/";
  const auto path_end = url.find_first_of("?#", path_begin);
  return url.substr(path_begin, path_end == std::string::npos ? std::string::npos : path_end - path_begin);
}

}  // namespace

std::string url_origin(const std::string& url) {
  const auto scheme_end = url.find("://");
  // A leading "://" has no scheme; "about:blank" and "data:" URLs fail here because they lack
  // "://".
  if (scheme_end == std::string::npos || scheme_end == 0) return {};
  const std::string scheme = lower(url.substr(0, scheme_end));
  if (!std::all_of(scheme.begin(), scheme.end(),
                   [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }))
    return {};
  const auto auth_begin = scheme_end + 3;
  auto auth_end = url.find_first_of("/?#\\", auth_begin);
  if (auth_end == std::string::npos) auth_end = url.size();
  std::string authority = url.substr(auth_begin, auth_end - auth_begin);
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  authority = lower(authority);

  std::string host = authority, port;
  const auto bracket = authority.rfind(']');
  const auto colon = authority.rfind(':');
  // A colon counts as the port separator only after any ']', so "[::1]" keeps its inner colons,
  // while "[::1]:9980" splits into "[::1]" and "9980".
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return {};
  if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) return {};
  if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) port.clear();
  return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

std::vector<std::string> parse_origin_list(const std::string& list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // "<=" also handles the text after the last comma, or an empty list. Blank entries (",,") give
  // "" and are skipped.
  while (start <= list.size()) {
    auto end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const std::string origin = url_origin(trim(list.substr(start, end - start)));
    if (!origin.empty()) out.push_back(origin);
    start = end + 1;
  }
  return out;
}

bool is_trusted_url(const std::string& url, const std::vector<std::string>& trusted) {
  const std::string origin = url_origin(url);
  if (origin.empty()) return false;
  return std::any_of(trusted.begin(), trusted.end(),
                     [&](const std::string& t) { return url_origin(t) == origin; });
}

bool same_page(const std::string& url, const std::string& page) {
  const std::string origin = url_origin(url);
  return !origin.empty() && origin == url_origin(page) && url_path(url) == url_path(page);
}

namespace {

// "scheme://host" of an origin.
std::string without_port(const std::string& origin) {
  const auto bracket = origin.rfind(']');
  const auto colon = origin.rfind(':');
  if (colon == std::string::npos || colon < origin.find("://") + 3) return origin;
  if (bracket != std::string::npos && colon < bracket) return origin;
  return origin.substr(0, colon);
}

}  // namespace

std::vector<std::string> origin_patterns(const std::vector<std::string>& origins) {
  std::vector<std::string> out;
  for (const auto& o : origins) {
    const std::string origin = url_origin(o);
    if (origin.empty()) continue;
    const std::string pattern = without_port(origin) + "/*";
    if (std::find(out.begin(), out.end(), pattern) == out.end()) out.push_back(pattern);
  }
  return out;
}

namespace {

// The host of an origin, port and scheme left out.
std::string origin_host(const std::string& origin) { return without_port(origin).substr(origin.find("://") + 3); }

}  // namespace

bool is_unlisted_port(const std::string& url, const std::vector<std::string>& listed) {
  const std::string origin = url_origin(url);
  if (origin.empty()) return false;
  const std::string host = origin_host(origin);
  bool host_listed = false;
  for (const auto& l : listed) {
    const std::string o = url_origin(l);
    if (o.empty()) continue;
    // An exact origin match lists the URL, whatever other entries say.
    if (o == origin) return false;
    host_listed = host_listed || origin_host(o) == host;
  }
  return host_listed;
}

bool is_game_link(const std::string& url) {
  // rfind with position 0 only tests the start, so it acts as a prefix check.
  return url.rfind("h5game://gid=", 0) == 0 || url.rfind("cgm://gid=", 0) == 0;
}

}  // namespace morvel::cef
