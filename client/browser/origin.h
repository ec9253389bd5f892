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

}  // namespace morvel::cef
