/*
 * Table-driven test of run_ui_request: a recording fake of window_ops_t turns each operation into
 * a line of text, and each case sends one request for window 7 with id "panel" and compares the
 * recorded lines with the expected effects. A second test covers the off-screen check for drag
 * zones and the zero window handle.
 */
#include "client/browser/ui_commands.h"

#include <gtest/gtest.h>

#include <vector>

namespace morvel::cef {
namespace {

// Records every operation as one line, so a case states its effects as text.
class recording_ops_t : public window_ops_t {
 public:
  std::vector<std::string> calls;
  // The answer is_osr_window gives; a case sets it false to stand for a window that is not
  // off-screen.
  bool osr = true;

  void show(window_handle_t w) override { add("show " + std::to_string(w)); }
  void hide(window_handle_t w) override { add("hide " + std::to_string(w)); }
  bool set_rect(window_handle_t w, int x, int y, int width, int h) override {
    add("set_rect " + std::to_string(w) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
        std::to_string(width) + " " + std::to_string(h));
    // Reporting failure lets the set_rect cases show that was_resized still follows a failed move.
    return false;
  }
  void was_resized(const std::string& id) override { add("was_resized " + id); }
  bool is_osr_window(window_handle_t) override { return osr; }
  void set_drag_zone(window_handle_t w, const rect_t& z) override {
    add("zone " + std::to_string(w) + " " + text(z));
  }
  void create_osr_window(const rect_t& r, const std::string& url, const std::string& name) override {
    add("create " + text(r) + " " + url + " [" + name + "]");
  }
  void close_browser(const std::string& id) override { add("close_browser " + id); }
  void destroy_window(window_handle_t w) override { add("destroy " + std::to_string(w)); }

 private:
  void add(std::string s) { calls.push_back(std::move(s)); }
  // Prints left,top,right,bottom. The browser_create case with x 100, y 50, w 400, h 300 expects
  // 100,50,500,350, so right is expected to be x+w and bottom y+h.
  static std::string text(const rect_t& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
  }
};

struct case_t {
  const char* request;
  std::vector<std::string> effects;
};

TEST(ui_commands, requests_and_their_effects) {
  const case_t cases[] = {
      {R"({"op":"show"})", {"show 7"}},
      {R"({"op":"hide","param":{}})", {"hide 7"}},
      {R"({"op":"set_rect","param":{"x":-5,"y":10,"w":300,"h":200}})",
       {"set_rect 7 -5 10 300 200", "was_resized panel"}},
      // A negative height is passed on; a negative width stops the command.
      {R"({"op":"set_rect","param":{"x":1,"y":2,"w":3,"h":-4}})", {"set_rect 7 1 2 3 -4", "was_resized panel"}},
      {R"({"op":"set_rect","param":{"x":1,"y":2,"w":-3,"h":4}})", {}},
      {R"({"op":"set_rect","param":{"x":"1","y":2,"w":3,"h":4}})", {}},
      {R"({"op":"set_drage_zone","param":{"x":0,"y":0,"w":0,"h":40}})", {"zone 7 0,0,0,40"}},
      {R"({"op":"set_drage_zone","param":{"x":10,"y":5,"w":100,"h":-1}})", {}},
      {R"({"op":"browser_create","param":{"x":100,"y":50,"w":400,"h":300,"url":"http://127.0.0.1:1/a.html","name":"ad"}})",
       {"create 100,50,500,350 http://127.0.0.1:1/a.html [ad]"}},
      {R"({"op":"browser_create","param":{"x":1,"y":2,"w":3,"h":4,"url":"u"}})", {"create 1,2,4,6 u []"}},
      {R"({"op":"browser_create","param":{"x":1,"y":2,"w":3,"h":4,"url":{},"name":"n"}})", {}},
      {R"({"op":"browser_close"})", {"close_browser panel", "destroy 7"}},
      // Bad input: nothing happens and nothing escapes.
      {"not json", {}},
      {"", {}},
      {"[1,2]", {}},
      {R"({"op":"maximize"})", {}},
      {R"({"op":""})", {}},
      {R"({"op":5})", {}},
      {R"({"op":"set_rect","param":"x"})", {}},
      // Members read before a syntax error still count.
      {R"({"op":"show",)", {"show 7"}},
  };
  for (const auto& c : cases) {
    // A fresh fake for each case, so calls holds only that request's effects.
    recording_ops_t ops;
    // Every request, bad ones included, must answer the empty text and must not throw.
    EXPECT_EQ(run_ui_request(ops, 7, "panel", c.request), "");
    // Streaming the request names the failing case in the test output.
    EXPECT_EQ(ops.calls, c.effects) << c.request;
  }
}

TEST(ui_commands, drag_zone_only_for_off_screen_windows_and_nothing_without_a_window) {
  recording_ops_t dialog;
  dialog.osr = false;
  // The op keeps the spelling of the command table's key; a well-formed drag zone still has no
  // effect here.
  run_ui_request(dialog, 7, "main", R"({"op":"set_drage_zone","param":{"x":0,"y":0,"w":10,"h":10}})");
  EXPECT_TRUE(dialog.calls.empty());

  recording_ops_t none;
  // Handle 0 is rejected after lookup, even for an op that needs no parameters.
  run_ui_request(none, 0, "main", R"({"op":"show"})");
  EXPECT_TRUE(none.calls.empty());
}

}  // namespace
}  // namespace morvel::cef
