// Origins of page URLs, and the rule that decides which frames may call the
// client's native functions.
#pragma once

#include <string>
#include <vector>

namespace morvel::cef {

// "scheme://host[:port]" in lower case, the default port of http and https
// left out; "" for URLs without a host (about:, data:, file:).
std::string url_origin(const std::string& url);

// The origins of a comma-separated list (entries may be full URLs); empty
// entries are skipped.
std::vector<std::string> parse_origin_list(const std::string& list);

// True when the URL's origin is one of the trusted origins (each compared in
// its normalised form).
bool is_trusted_url(const std::string& url, const std::vector<std::string>& trusted);

// True when both URLs name the same page: the same origin and the same path
// (query and fragment aside). URLs without an origin name no page.
bool same_page(const std::string& url, const std::string& page);

// The engine's URL patterns allowing cross-origin reads of each origin. Its
// patterns have no port ("scheme://host/*"): they open every port of the host.
std::vector<std::string> origin_patterns(const std::vector<std::string>& origins);

// True when the URL names a host of the listed origins at a scheme or port
// none of them lists for it (default ports 80 and 443). The patterns above
// open every port of a listed host to every frame of a view, so the views
// never send such requests: another service on a listed host stays closed.
bool is_unlisted_port(const std::string& url, const std::vector<std::string>& listed);

// True for a game link the desktop's handler opens when a view cannot load
// it: the URL starts with "h5game://gid=" or "cgm://gid=". A page whose URL
// merely holds such a text is not one.
bool is_game_link(const std::string& url);

}  // namespace morvel::cef
