/*
 * Table-driven tests of the origin helpers. Each case pairs a URL with the expected origin,
 * verdict or pattern list, and the URL is printed with any mismatch. The cases cover case folding,
 * default ports, userinfo, IPv6 brackets, and URLs that only hold a listed origin in their path or
 * query.
 */
#include "client/browser/origin.h"

#include <gtest/gtest.h>

namespace morvel::cef {
namespace {

TEST(origin, url_origin_normalises) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:9980/html/index.html?x=1", "http://127.0.0.1:9980"},
      {"HTTP://Example.COM:80/a", "http://example.com"},
      {"https://example.com:443", "https://example.com"},
      {"https://user:pw@example.com:8443#f", "https://example.com:8443"},
      {"http://[::1]:9980/", "http://[::1]:9980"},
      {"http://127.0.0.1:99x/", ""},
      {"about:blank", ""},
      {"data:text/html,<p>", ""},
      {"file:///etc/passwd", ""},
      {"", ""},
  };
  // Structured bindings unpack each pair, and the URL is streamed into the failure message to name
  // the failing case.
  for (const auto& [url, origin] : cases) EXPECT_EQ(url_origin(url), origin) << url;
}

TEST(origin, trust_decisions) {
  // The blank middle entry is dropped and the URL with a path is reduced to its origin, which
  // leaves two entries.
  const auto trusted = parse_origin_list(" http://127.0.0.1:9980 ,, https://pay.example.com/x ");
  ASSERT_EQ(trusted.size(), 2u);
  struct case_t {
    const char* url;
    bool trusted;
  } cases[] = {
      {"http://127.0.0.1:9980/html/index.html", true},
      {"http://127.0.0.1:9981/html/index.html", false},  // another port is another origin
      {"http://localhost:9980/", false},
      {"https://pay.example.com/checkout", true},
      {"http://pay.example.com/checkout", false},
      {"http://127.0.0.1:9980.evil.example/", false},
      {"http://evil.example/?http://127.0.0.1:9980", false},
      {"about:blank", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_trusted_url(c.url, trusted), c.trusted) << c.url;
}

TEST(origin, same_page_needs_the_same_origin_and_path) {
  const char* index = "http://127.0.0.1:9980/html/index.html";
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:9980/html/index.html", true},
      {"http://127.0.0.1:9980/html/index.html?x=1#top", true},
      {"HTTP://127.0.0.1:9980/html/index.html", true},
      {"http://127.0.0.1:9980/html/index.html2", false},
      {"http://127.0.0.1:9980/other/html/index.html", false},
      {"http://evil.example/?http://127.0.0.1:9980/html/index.html", false},
      {"http://evil.example/http://127.0.0.1:9980/html/index.html", false},
      {"http://127.0.0.1:9981/html/index.html", false},
      {"about:blank", false},
  };
  // Query and fragment are ignored, but "index.html2" or a longer path differs, as does a listed
  // page placed in another host's path or query.
  for (const auto& [url, same] : cases) EXPECT_EQ(same_page(url, index), same) << url;
  // A URL without a path and one with "/" both give the path "/".
  EXPECT_TRUE(same_page("http://a.example", "http://a.example/"));
  // URLs without an origin never name a page, even when they are identical.
  EXPECT_FALSE(same_page("about:blank", "about:blank"));
}

TEST(origin, patterns_cover_each_host_once) {
  const std::vector<std::string> open = {"http://127.0.0.1:9980", "HTTP://127.0.0.1:8080/html/index.html", "",
                                         "about:blank", "https://pay.example.com:443/x", "http://[::1]:9980"};
  // The empty entry and about:blank are dropped, 9980 and 8080 collapse to one pattern, and the
  // default port 443 is removed.
  EXPECT_EQ(origin_patterns(open),
            (std::vector<std::string>{"http://127.0.0.1/*", "https://pay.example.com/*", "http://[::1]/*"}));
}

TEST(origin, only_listed_ports_of_a_listed_host_are_open) {
  const std::vector<std::string> listed = {"http://127.0.0.1:9980", "http://127.0.0.1:8080/html/", "https://pay.example.com",
                                           "http://[::1]:9980", "about:blank"};
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:9980/config/config.ini", false},
      {"HTTP://127.0.0.1:8080/x", false},
      {"http://127.0.0.1:9981/", true},
      {"http://127.0.0.1/", true},
      {"https://127.0.0.1:9980/", true},
      {"ws://127.0.0.1:9980/", true},
      {"https://pay.example.com:443/a", false},
      {"https://pay.example.com:8443/a", true},
      {"http://pay.example.com/a", true},
      {"http://[::1]:9980/", false},
      {"http://[::1]:22/", true},
      {"http://localhost:9981/", false},  // another host: the engine's own checks hold
      {"http://127.0.0.2:9981/", false},
      {"http://example.com/", false},
      {"about:blank", false},
      {"data:text/plain,x", false},
      {"blob:http://127.0.0.1:9981/id", false},
  };
  // A blob URL yields no origin because its scheme "blob:http" holds a ':', so it is not flagged.
  // Other hosts are left to the engine.
  for (const auto& [url, dropped] : cases) EXPECT_EQ(is_unlisted_port(url, listed), dropped) << url;
  // With nothing listed no host is listed, so no port counts as unlisted.
  EXPECT_FALSE(is_unlisted_port("http://127.0.0.1:9981/", {}));
}

TEST(origin, game_links_are_recognised_only_at_the_start) {
  const std::pair<const char*, bool> cases[] = {
      {"h5game://gid=12&x=1", true},
      {"cgm://gid=7", true},
      {"h5game://other", false},
      {"h5game://", false},
      {"http://evil.example/?h5game://gid=12", false},
      {"http://evil.example/cgm://gid=1", false},
      {" h5game://gid=12", false},
      {"xh5game://gid=12", false},
      {"", false},
  };
  // Only the exact start counts: a leading space, an extra prefix letter, or a scheme without
  // "gid=" all fail.
  for (const auto& [url, game] : cases) EXPECT_EQ(is_game_link(url), game) << url;
}

}  // namespace
}  // namespace morvel::cef
