#include "client/app/main_page.h"

#include <gtest/gtest.h>

#include <set>

namespace morvel::app {
namespace {

TEST(default_main_url, index_page_when_installed_else_the_not_configured_page_and_none_without_port) {
  struct case_t {
    std::string port;
    std::set<std::string> files;
    std::string url;
  } cases[] = {
      {"9980", {"/opt/orbin/html/index.html", "/opt/orbin/html/not-configured.html"},
       "http://127.0.0.1:9980/html/index.html"},
      {"9981", {"/opt/orbin/html/not-configured.html"}, "http://127.0.0.1:9981/html/not-configured.html"},
      // Nothing to show at all still names the page: the page server answers 404, the log says which.
      {"9982", {}, "http://127.0.0.1:9982/html/not-configured.html"},
      // An index.html elsewhere (the working folder) does not count.
      {"9983", {"html/index.html", "/opt/orbin/index.html"}, "http://127.0.0.1:9983/html/not-configured.html"},
      {"", {"/opt/orbin/html/index.html"}, ""},
  };
  for (const auto& c : cases) {
    const auto exists = [&c](const std::string& path) { return c.files.count(path) > 0; };
    EXPECT_EQ(default_main_url(c.port, "/opt/orbin/", exists), c.url) << c.port;
  }
}

}  // namespace
}  // namespace morvel::app
