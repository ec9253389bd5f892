/*
 * Drives `wait_for_network` with scripted parts. `alive` counts checks and says yes from check
 * `up_at` on. `wait_with_box` stands in for the box by calling `check` up to `dismiss_after`
 * times. Each case compares the result, whether the box showed, the pause count and the logged
 * state line.
 */
#include "client/app/network_wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace morvel::app {
namespace {

// The network comes up at check number `up_at` (0: never); the person
// dismisses the box after `dismiss_after` checks in it.
struct run_t {
  int up_at;
  int dismiss_after;
  bool result = false;
  int checks = 0;
  int pauses = 0;
  bool box_shown = false;
  std::vector<std::string> lines;

  void go() {
    network_wait_parts_t parts;
    // With `up_at` 0 the `&&` stops before counting, so `checks` stays 0 and every check says no.
    parts.alive = [this] { return up_at != 0 && ++checks >= up_at; };
    parts.pause = [this] { ++pauses; };
    parts.wait_with_box = [this](const std::function<bool()>& check) {
      box_shown = true;
      // Bounded: the box's own timer, as the person would see it.
      for (int i = 0; i < dismiss_after; ++i) {
        if (check()) return true;
      }
      return false;
    };
    result = wait_for_network(parts, [this](logger::level_t, const std::string& line) { lines.push_back(line); });
  }
};

TEST(NetworkWaitTest, WaitsUntilUpOrDismissed) {
  struct case_t {
    const char* what;
    int up_at, dismiss_after;
    bool result, box;
    int pauses;
  };
  // Pauses fall between the three quiet checks, so two are expected unless the first check
  // succeeds. With `up_at` 50, checks 1 to 3 fail, the box shows, and the 47th box check (check
  // 50) returns true, well within 100.
  const case_t cases[] = {
      {"up at once", 1, 0, true, false, 0},
      {"up at the third quiet check", 3, 0, true, false, 2},
      {"up long after the box showed", 50, 100, true, true, 2},
      {"dismissed", 0, 5, false, true, 2},
  };
  for (const auto& c : cases) {
    run_t run{c.up_at, c.dismiss_after};
    run.go();
    EXPECT_EQ(run.result, c.result) << c.what;
    EXPECT_EQ(run.box_shown, c.box) << c.what;
    EXPECT_EQ(run.pauses, c.pauses) << c.what;
    ASSERT_FALSE(run.lines.empty()) << c.what;
    // Whatever else is logged, a successful run must log `state=1` and a dismissed one `state=0`.
    const std::string last_check = c.result ? "wait for netcard init [state=1]" : "wait for netcard init [state=0]";
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), last_check), run.lines.end()) << c.what;
  }
}

}  // namespace
}  // namespace morvel::app
