// Several servers holding the same publication ([update] server lists them,
// comma-separated, the first preferred): every fetch of an address on one of
// them may fall back to the same path on the others.
#pragma once

#include <string>
#include <vector>

namespace morvel {

// The comma-separated list, each trimmed and without trailing '/'; empty
// items dropped.
std::vector<std::string> parse_servers(const std::string& text);

// url on every server in list order when url lies on one of them (the server
// followed by '/'), leaving out plain http servers for an https url; else url
// alone.
std::vector<std::string> mirror_urls(const std::string& url, const std::vector<std::string>& servers);

}  // namespace morvel
