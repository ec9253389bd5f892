/*
 * Tests page_push_t against a fixture whose collaborators record every script, frame note and log
 * line. The fixture trusts the page server's origin and one portal origin, and builds its ball
 * pages from the index URL, which each case may change before make. The cases cover to_browser
 * replies, the index page's fact callbacks and note, which loads count as the index or ball page,
 * and the ball page addresses.
 */
#include "client/browser/page_push.h"

#include <gtest/gtest.h>

#include <set>

#include "client/browser/origin.h"

namespace morvel::cef {
namespace {

// Fields are public so a test can change index_url or windows before make copies them into the
// collaborators.
struct fixture_t {
  std::vector<std::pair<std::string, std::string>> scripts;  // (browser, script)
  std::vector<int> notes;
  std::vector<std::string> log;
  std::set<std::string> windows{"main", "hoverball"};
  std::string index_url = "http://127.0.0.1:9980/html/index.html";

  // The lambdas capture this, so the fixture must outlive the returned page_push_t.
  page_push_t make() {
    page_push_t::collaborators_t parts;
    parts.run_script = [this](const std::string& name, const std::string& script) {
      scripts.emplace_back(name, script);
      return true;
    };
    parts.window_known = [this](const std::string& id) { return windows.count(id) > 0; };
    // This builds the reply text by hand so the tests can compare whole strings.
    parts.reply = [](int code, const std::string& msg) {
      return "{\"code\":" + std::to_string(code) + ",\"data\":\"\",\"msg\":\"" + msg + "\"}";
    };
    parts.notify_frame = [this](int first) { notes.push_back(first); };
    parts.facts = [] {
      return std::vector<std::pair<std::string, std::string>>{
          {"mac", "123456"}, {"ip", "10.0.0.5"}, {"http_port", "9980"}};
    };
    parts.is_trusted = [](const std::string& url) {
      return is_trusted_url(url, {"http://127.0.0.1:9980", "http://portal.example"});
    };
    parts.index_url = index_url;
    // Computed from the current index_url, so a case that changes index_url also moves the ball
    // pages.
    parts.ball_pages = page_push_t::ball_pages("http://127.0.0.1:9980", index_url);
    return page_push_t(parts, [this](logger::level_t, const std::string& m) { log.push_back(m); });
  }
};

TEST(page_push, to_browser_delivers_content_exactly_and_always_succeeds) {
  fixture_t f;
  const page_push_t push = f.make();
  EXPECT_EQ(push.to_browser(R"({"wnd_id":"hoverball","content":"it's \"x\"\nline"})"),
            R"({"code":0,"data":"","msg":""})");
  ASSERT_EQ(f.scripts.size(), 1u);
  EXPECT_EQ(f.scripts[0].first, "hoverball");
  // The content keeps its quote, apostrophe and newline, escaped in the argument.
  EXPECT_EQ(f.scripts[0].second, R"(to_browser("it's \"x\"\nline"))");

  EXPECT_EQ(push.to_browser(R"({"wnd_id":"nowhere","content":"x"})"), R"({"code":0,"data":"","msg":""})");
  // "not json" parses as an empty document whose wnd_id is unknown, so it gives success and no
  // script.
  EXPECT_EQ(push.to_browser("not json"), R"({"code":0,"data":"","msg":""})");
  EXPECT_EQ(f.scripts.size(), 1u);
  // An object content makes asString throw, so the reply starts with code -1.
  EXPECT_EQ(push.to_browser(R"({"wnd_id":"main","content":{}})").rfind(R"({"code":-1,)", 0), 0u);
}

TEST(page_push, index_page_gets_facts_then_shows_main) {
  fixture_t f;
  const page_push_t push = f.make();
  // The query string does not stop the index page from matching.
  push.on_page_loaded({"http://127.0.0.1:9980/html/index.html?x=1", "http://127.0.0.1:9980/html/index.html?x=1"});
  ASSERT_EQ(f.scripts.size(), 3u);
  // The first fact sent is mac, and its JSON keys are sorted: key, type, value.
  EXPECT_EQ(f.scripts[0].second, R"(AppCallback("{\"key\":\"mac\",\"type\":\"localstorage\",\"value\":\"123456\"}"))");
  // The third script carries the last fact, which shows the facts keep the order facts returns
  // them.
  EXPECT_NE(f.scripts[2].second.find("http_port"), std::string::npos);
  EXPECT_EQ(f.notes, std::vector<int>{1});
  EXPECT_EQ(f.log.back(), "load url=http://127.0.0.1:9980/html/index.html?x=1");
}

// Which loads are the index page (1), the ball page (2) or neither (0). The
// fixture trusts the page server's origin and http://portal.example.
TEST(page_push, pages_are_matched_where_their_load_started_or_ended_on_a_trusted_origin) {
  const std::string index = "http://127.0.0.1:9980/html/index.html";
  const std::string ball = "http://127.0.0.1:9980/html/hoverBall.html";
  struct case_t {
    std::string index_url;
    page_load_t load;
    int note;
  };
  // Each case gives an index URL, a load as (ended, started, main frame), and the expected note,
  // where 0 means none.
  const case_t cases[] = {
      {index, {index, index, true}, 1},
      // A portal that sends its address to a login page, and an address the
      // server completes: the load started at the index page.
      {"http://portal.example/", {"http://portal.example/login?next=%2F", "http://portal.example/", true}, 1},
      {"http://portal.example/app", {"http://portal.example/app/", "http://portal.example/app", true}, 1},
      // ... but not when the redirect leaves the trusted origins.
      {"http://portal.example/", {"http://elsewhere.example/", "http://portal.example/", true}, 0},
      // A reload of the index page itself.
      {index, {index + "#top", index + "#top", true}, 1},
      // Pages that merely mention the index page's address are not it.
      {index, {"http://example.com/", "http://example.com/", true}, 0},
      {index, {"http://example.com/?" + index, "http://example.com/?" + index, true}, 0},
      {index, {"http://example.com/" + index, "http://example.com/" + index, true}, 0},
      {index, {index + ".evil/x", index + ".evil/x", true}, 0},
      // An iframe's load is no page load, whatever it shows.
      {index, {index, index, false}, 0},
      {index, {ball, ball, false}, 0},
      // The ball page: by origin and path too.
      {index, {ball + "?v=2", ball + "?v=2", true}, 2},
      {index, {"http://127.0.0.1:9980/x/html/hoverBall.html", "http://127.0.0.1:9980/x/html/hoverBall.html", true}, 0},
      {index, {"http://example.com/html/hoverBall.html", "http://example.com/html/hoverBall.html", true}, 0},
      {"http://portal.example/app/index.html",
       {"http://portal.example/app/hoverBall.html", "http://portal.example/app/hoverBall.html", true}, 2},
  };
  for (const auto& c : cases) {
    fixture_t f;
    f.index_url = c.index_url;
    f.make().on_page_loaded(c.load);
    // A fresh fixture per case keeps notes and scripts from building up across cases.
    EXPECT_EQ(f.notes, c.note == 0 ? std::vector<int>{} : std::vector<int>{c.note}) << c.load.url;
    // Only index-page loads send the three fact scripts; ball-page loads send a note and no
    // scripts.
    EXPECT_EQ(f.scripts.size(), c.note == 1 ? 3u : 0u) << c.load.url;
    // The log line is written for every case, including iframes and untrusted redirects.
    EXPECT_EQ(f.log.back(), "load url=" + c.load.url);
  }
}

TEST(page_push, the_ball_page_is_on_the_page_server_or_at_the_index_page) {
  using pages_t = std::vector<std::string>;
  // All three candidates coincide here, so deduplication leaves one.
  EXPECT_EQ(page_push_t::ball_pages("http://127.0.0.1:9980", "http://127.0.0.1:9980/html/index.html"),
            (pages_t{"http://127.0.0.1:9980/html/hoverBall.html"}));
  // The page server, the index origin's /html/ path and the index page's own folder /app/ give
  // three distinct addresses.
  EXPECT_EQ(page_push_t::ball_pages("http://127.0.0.1:9980", "https://portal.example/app/index.html?x=/y#z"),
            (pages_t{"http://127.0.0.1:9980/html/hoverBall.html", "https://portal.example/html/hoverBall.html",
                     "https://portal.example/app/hoverBall.html"}));
  // With no page server and a URL whose path starts at '?', the folder is "/".
  EXPECT_EQ(page_push_t::ball_pages("", "https://portal.example?x=/y"),
            (pages_t{"https://portal.example/html/hoverBall.html", "https://portal.example/hoverBall.html"}));
  // Both inputs empty give no origin at all, so the list is empty.
  EXPECT_EQ(page_push_t::ball_pages("", ""), pages_t{});
}

}  // namespace
}  // namespace morvel::cef
