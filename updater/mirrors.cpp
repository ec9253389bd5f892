/*
 * Splits the configured server list and expands one address into the same path on each listed
 * server.
 */
#include "updater/mirrors.h"

namespace morvel {

std::vector<std::string> parse_servers(const std::string& text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t comma = text.find(',', from);
    std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    const auto space = [](char c) { return c == ' ' || c == '\t'; };
    while (!item.empty() && space(item.front())) item.erase(0, 1);
    while (!item.empty() && (space(item.back()) || item.back() == '/')) item.pop_back();
    if (!item.empty()) out.push_back(item);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return out;
}

std::vector<std::string> mirror_urls(const std::string& url, const std::vector<std::string>& servers) {
  for (const auto& server : servers) {
    // The '/' check stops a server from matching a longer host name with the same start; the first
    // matching server in list order supplies the path.
    if (url.size() > server.size() && url.compare(0, server.size(), server) == 0 && url[server.size()] == '/') {
      const std::string path = url.substr(server.size());
      // What is to be fetched over a verified connection never falls back
      // to a plain one.
      const bool secure = url.rfind("https://", 0) == 0;
      std::vector<std::string> out;
      for (const auto& s : servers) {
        if (s == server || !secure || s.rfind("https://", 0) == 0) out.push_back(s + path);
      }
      return out;
    }
  }
  return {url};
}

}  // namespace morvel
