/*
 * Table test of wayland_session over null, empty and set values of both variables.
 */
#include "common/sys/display_backend.h"

#include <gtest/gtest.h>

namespace morvel {
namespace {

TEST(DisplayBackend, WaylandSessionFromTheEnvironment) {
  struct case_t {
    const char* wayland_display;
    const char* session_type;
    bool want;
  };
  // A non-empty WAYLAND_DISPLAY wins even when the session type says "x11"; an empty one counts as
  // unset.
  const case_t cases[] = {
      {nullptr, nullptr, false},      {"", nullptr, false},          {"wayland-0", nullptr, true},
      {nullptr, "wayland", true},     {nullptr, "x11", false},       {"", "tty", false},
      {"wayland-1", "x11", true},
  };
  for (const auto& c : cases) {
    // The failure message names the pair, printing "(unset)" for null.
    EXPECT_EQ(wayland_session(c.wayland_display, c.session_type), c.want)
        << (c.wayland_display ? c.wayland_display : "(unset)") << " / " << (c.session_type ? c.session_type : "(unset)");
  }
}

}  // namespace
}  // namespace morvel
