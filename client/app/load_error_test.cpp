/*
 * Records the calls retry_failed_load makes through its parts for game links, addresses at the
 * length limit and ordinary pages.
 */
#include "client/app/load_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvel::app {
namespace {

TEST(LoadError, GameLinksGoToTheDesktopOtherPagesLoadAgain) {
  std::string long_link = "h5game://gid=";
  // Exactly at the limit, which is not below it, so no fallback browser starts.
  long_link.resize(load_retry_url_limit, 'a');
  const struct {
    std::string url;
    bool handled;
    std::vector<std::string> steps;
  } cases[] = {
      {"h5game://gid=12", true, {"handler h5game://gid=12", "reload w"}},
      {"cgm://gid=3", false, {"handler cgm://gid=3", "browser cgm://gid=3", "reload w"}},
      {long_link, false, {"handler " + long_link, "reload w"}},
      {"http://a/?x=h5game://gid=1", false, {"navigate w http://a/?x=h5game://gid=1"}},
      {"http://127.0.0.1:1/html/index.html", true, {"navigate w http://127.0.0.1:1/html/index.html"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> steps;
    load_retry_parts_t parts;
    parts.open_with_handler = [&](const std::string& url) {
      steps.push_back("handler " + url);
      return c.handled;
    };
    parts.start_fallback_browser = [&](const std::string& url) { steps.push_back("browser " + url); };
    parts.reload = [&](const std::string& id) { steps.push_back("reload " + id); };
    parts.navigate = [&](const std::string& id, const std::string& url) {
      steps.push_back("navigate " + id + " " + url);
    };
    retry_failed_load(parts, "w", c.url);
    EXPECT_EQ(steps, c.steps) << c.url;
  }
}

}  // namespace
}  // namespace morvel::app
