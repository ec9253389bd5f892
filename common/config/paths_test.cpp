/*
 * Tests the path helpers against tables of inputs and expected outputs, plus a check that
 * module_dir gives an absolute folder ending in '/'.
 */
#include <gtest/gtest.h>

#include "common/config/paths.h"

namespace morvel {
namespace {

TEST(Paths, JoinPath) {
  struct row_t { const char* base; const char* tail; const char* want; };
  const row_t rows[] = {
      {"/opt/A/", "config/config.ini", "/opt/A/config/config.ini"},
      {"/opt/A", "x", "/opt/A/x"},
      {"/opt/A/", "config\\config.ini", "/opt/A/config/config.ini"},
      {"C:", "x", "C:x"},
      {"/opt/A\\", "x", "/opt/A\\x"},
      {"", "a\\b", "a/b"},
      {"/opt/A", "", "/opt/A"},
  };
  // Each row names its inputs on failure. The rows show that backslashes in the tail become '/',
  // the base is kept as given, and a separator is added only when the base does not end in one
  // ("C:" + "x" stays "C:x").
  for (const auto& r : rows) EXPECT_EQ(join_path(r.base, r.tail), r.want) << r.base << " + " << r.tail;
}

// Rows show a drive letter, leading slashes, or a "\\server" or "//server" prefix being dropped,
// while the rest keeps its own separators.
TEST(Paths, RelativePart) {
  struct row_t { const char* in; const char* want; };
  const row_t rows[] = {
      {"C:/config/config.ini", "config/config.ini"},
      {"c:\\config\\config.ini", "config\\config.ini"},
      {"/etc/passwd", "etc/passwd"},
      {"\\\\server\\share\\x.ini", "share\\x.ini"},
      {"//server/share/x.ini", "share/x.ini"},
      {"config/config.ini", "config/config.ini"},
      {"///x", "x"},
      {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(relative_part(r.in), r.want) << r.in;
}

TEST(Paths, ModuleDirIsOurFolder) {
  const std::string dir = module_dir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_EQ(dir.front(), '/');
}

}  // namespace
}  // namespace morvel
