/*
 * Checks is_closed_port_url against a table of URLs that must or must not count as closed. It
 * checks closed_port_rules by parsing its JSON and running each url-filter as a case-insensitive
 * ECMAScript regular expression. The second test ties the two sides together: URLs the check
 * closes must match some rule, while a longer port, another host, another address or a missing
 * port must match none.
 */
#include "client/browser/closed_ports.h"

#include <json/json.h>
#include <gtest/gtest.h>

#include <memory>
#include <regex>

namespace morvel::cef {
namespace {

TEST(ClosedPorts, EveryLoopbackNameAtTheLinkPortIsClosed) {
  const std::vector<std::uint16_t> link{9990};
  // Each row pairs a URL with whether the link port 9990 must count as closed for it.
  const struct {
    const char* url;
    bool closed;
  } cases[] = {
      {"http://localhost:9990/", true},
      {"HTTP://LocalHost:9990/x?y", true},
      {"http://localhost.:9990/", true},
      {"http://a.b.localhost:9990/", true},
      {"http://127.0.0.1:9990/", true},
      {"http://127.255.3.4:9990", true},
      {"http://0.0.0.0:9990/", true},
      {"http://[::1]:9990/", true},
      {"http://[::]:9990/", true},
      {"http://[0:0:0:0:0:0:0:1]:9990/", true},
      {"http://[::ffff:7f00:1]:9990/", true},
      {"http://[::ffff:127.0.0.1]:9990/", true},
      {"ws://localhost:9990/", true},
      {"wss://127.0.0.1:9990/socket", true},
      {"http://user:pw@localhost:9990/", true},
      // Other ports, other hosts, other addresses.
      {"http://localhost:9991/", false},
      {"http://localhost/", false},
      {"http://127.0.0.1:19990/", false},
      {"http://localhost.example.com:9990/", false},
      {"http://mylocalhost:9990/", false},
      {"http://128.0.0.1:9990/", false},
      {"http://10.0.0.1:9990/", false},
      {"http://0.0.0.1:9990/", false},
      {"http://[::2]:9990/", false},
      {"http://[::ffff:a00:1]:9990/", false},
      {"http://[::1]:9990.example/", false},
      {"about:blank", false},
      {"data:text/html,localhost:9990", false},
  };
  // A failing case prints its URL.
  for (const auto& c : cases) EXPECT_EQ(is_closed_port_url(c.url, link), c.closed) << c.url;
  // An empty port list closes nothing, not even the loopback.
  EXPECT_FALSE(is_closed_port_url("http://localhost:9990/", {}));
  // A scheme's default port counts as named.
  EXPECT_TRUE(is_closed_port_url("ws://localhost/", {80}));
  EXPECT_TRUE(is_closed_port_url("https://127.0.0.1/", {443}));
}

// The rules are read by the engine; here they are checked as the regular
// expressions they are, against URLs as the engine writes them.
TEST(ClosedPorts, TheEnginesRulesMatchWhatTheCheckCloses) {
  // No ports gives the empty string, not "[]".
  EXPECT_EQ(closed_port_rules({}), "");
  // Two ports, so rules for both must appear and both must be matched below.
  const std::string json = closed_port_rules({9990, 9995});
  Json::Value rules;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  // The rules must parse as JSON, and the reader's error text is shown if they do not.
  ASSERT_TRUE(reader->parse(json.data(), json.data() + json.size(), &rules, &errors)) << errors;
  ASSERT_TRUE(rules.isArray());
  std::vector<std::regex> filters;
  for (const auto& rule : rules) {
    EXPECT_EQ(rule["action"]["type"].asString(), "block");
    // No resource type named: every load and WebSocket.
    EXPECT_FALSE(rule["trigger"].isMember("resource-type"));
    // Case is ignored here; the URLs below are lower case, as the engine writes them.
    filters.emplace_back(rule["trigger"]["url-filter"].asString(), std::regex::ECMAScript | std::regex::icase);
  }
  // A URL counts as blocked when any one filter is found in it. regex_search is enough because
  // every filter begins with ^.
  const auto blocked = [&](const std::string& url) {
    for (const auto& f : filters)
      if (std::regex_search(url, f)) return true;
    return false;
  };
  for (const char* url :
       {"http://localhost:9990/", "ws://localhost:9995/", "http://x.localhost:9990/a", "http://127.0.0.1:9990/",
        "http://127.1.2.3:9995/?q", "http://0.0.0.0:9990/", "http://[::1]:9990/", "http://[::]:9990/",
        "http://[::ffff:7f00:1]:9990/", "http://[::ffff:0:0]:9990/", "wss://u:p@localhost:9990/",
        "http://localhost.:9990/"})
    EXPECT_TRUE(blocked(url)) << url;
  for (const char* url : {"http://localhost:9991/", "http://localhost:99900/", "http://example.com:9990/",
                          "http://127.0.0.1:19990/", "http://[::2]:9990/", "http://localhost/"})
    EXPECT_FALSE(blocked(url)) << url;
}

}  // namespace
}  // namespace morvel::cef
