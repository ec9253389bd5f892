#include "client/browser/window_id_map.h"

#include <gtest/gtest.h>

namespace morvel::cef {
namespace {

TEST(window_id_map, replace_register_and_close) {
  window_id_map_t<int> map;
  auto a = std::make_shared<int>(1), b = std::make_shared<int>(2);
  map.set("main", a);
  map.set("main", b);  // a second browser with the same id replaces the first
  EXPECT_EQ(map.find("main"), b);
  EXPECT_EQ(map.id_of(a.get()), "");

  map.set("panel", b);  // registered under a second id
  map.set("", a);
  EXPECT_EQ(map.id_of(b.get()), "panel");  // last in ascending order
  EXPECT_EQ(map.erase_browser(b.get()), "panel");
  EXPECT_EQ(map.find("main"), b);
  EXPECT_EQ(map.erase_browser(b.get()), "main");
  EXPECT_EQ(map.find("main"), nullptr);

  // Closing a browser that is not in the map removes the entry under "".
  int stranger = 0;
  EXPECT_EQ(map.erase_browser(&stranger), "");
  EXPECT_EQ(map.size(), 0u);
}

}  // namespace
}  // namespace morvel::cef
