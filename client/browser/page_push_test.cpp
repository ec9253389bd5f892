#include "client/browser/page_push.h"

#include <gtest/gtest.h>

#include <set>

namespace morvel::cef {
namespace {

struct fixture_t {
  std::vector<std::pair<std::string, std::string>> scripts;  // (browser, script)
  std::vector<int> notes;
  std::vector<std::string> log;
  std::set<std::string> windows{"main", "hoverball"};

  page_push_t make() {
    page_push_t::collaborators_t parts;
    parts.run_script = [this](const std::string& name, const std::string& script) {
      scripts.emplace_back(name, script);
      return true;
    };
    parts.window_known = [this](const std::string& id) { return windows.count(id) > 0; };
    parts.reply = [](int code, const std::string& msg) {
      return "{\"code\":" + std::to_string(code) + ",\"data\":\"\",\"msg\":\"" + msg + "\"}";
    };
    parts.notify_frame = [this](int first) { notes.push_back(first); };
    parts.facts = [] {
      return std::vector<std::pair<std::string, std::string>>{
          {"mac", "123456"}, {"ip", "10.0.0.5"}, {"http_port", "9980"}};
    };
    parts.index_url = "http://127.0.0.1:9980/html/index.html";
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
  EXPECT_EQ(f.scripts[0].second, R"(to_browser("it's \"x\"\nline"))");

  EXPECT_EQ(push.to_browser(R"({"wnd_id":"nowhere","content":"x"})"), R"({"code":0,"data":"","msg":""})");
  EXPECT_EQ(push.to_browser("not json"), R"({"code":0,"data":"","msg":""})");
  EXPECT_EQ(f.scripts.size(), 1u);
  EXPECT_EQ(push.to_browser(R"({"wnd_id":"main","content":{}})").rfind(R"({"code":-1,)", 0), 0u);
}

TEST(page_push, index_page_gets_facts_then_shows_main) {
  fixture_t f;
  const page_push_t push = f.make();
  push.on_page_loaded("http://127.0.0.1:9980/html/index.html?x=1");
  ASSERT_EQ(f.scripts.size(), 3u);
  EXPECT_EQ(f.scripts[0].second, R"(AppCallback("{\"key\":\"mac\",\"type\":\"localstorage\",\"value\":\"123456\"}"))");
  EXPECT_NE(f.scripts[2].second.find("http_port"), std::string::npos);
  EXPECT_EQ(f.notes, std::vector<int>{1});
  EXPECT_EQ(f.log.back(), "load url=http://127.0.0.1:9980/html/index.html?x=1");

  fixture_t g;
  const page_push_t ball = g.make();
  ball.on_page_loaded("http://127.0.0.1:9980/html/hoverBall.html");
  EXPECT_TRUE(g.scripts.empty());
  EXPECT_EQ(g.notes, std::vector<int>{2});

  // Pages that merely mention the index page's address are not it.
  for (const char* url : {"http://example.com/", "http://example.com/?http://127.0.0.1:9980/html/index.html",
                          "http://example.com/http://127.0.0.1:9980/html/index.html",
                          "http://127.0.0.1:9980/html/index.html.evil/x"}) {
    fixture_t h;
    h.make().on_page_loaded(url);
    EXPECT_TRUE(h.scripts.empty() && h.notes.empty()) << url;
    EXPECT_EQ(h.log.back(), std::string("load url=") + url);
  }
}

}  // namespace
}  // namespace morvel::cef
