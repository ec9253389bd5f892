/*
 * Tests the manifest helpers that need no network: resolve_name against three fixed folders,
 * parse_hex32's accepted forms and exact exception texts, and file_crc32 on small, empty, missing
 * and multi-block files.
 */
#include "updater/manifest.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <fstream>
#include <random>

#include "common/http/testing/test_ca.h"

namespace morvel {
namespace {

// Maps macro indexes 0, 1 and 2 to distinct folders, so each expected path shows which macro was
// resolved.
std::string folders(std::size_t i) {
  static const char* f[] = {"/inst/", "/sys/", "/prog/"};
  return f[i];
}

TEST(ManifestTest, ResolveNameMapsMacrosAndSeparators) {
  const struct {
    const char* name;
    const char* path;
  } cases[] = {
      {"%root%\\html\\index.html", "/inst/html/index.html"},
      {"%root%/html/index.html", "/inst/html/index.html"},
      {"%system%\\a\\b.dll", "/sys/a/b.dll"},
      {"%program%\\x", "/prog/x"},
      // The character after the macro goes with it, whatever it is.
      {"%root%html\\index.html", "/inst/tml/index.html"},
      // Only the first macro of the table order is replaced.
      {"%root%\\%system%\\x", "/inst/%system%/x"},
      // No macro: below the updater's folder.
      {"config\\a.ini", "/inst/config/a.ini"},
      {"a..b\\c", "/inst/a..b/c"},
  };
  // For example, in "%root%html\\index.html" the macro and the 'h' after it are cut, which leaves
  // "tml/index.html" below "/inst/".
  for (const auto& c : cases) EXPECT_EQ(resolve_name(c.name, folders), c.path) << c.name;
}

TEST(ManifestTest, ResolveNameRefusesNamesLeavingTheirFolder) {
  // Each name either climbs out with "..", ends up absolute, has text before its macro, ends in a
  // separator or names only a folder. In "%system%\\%root%x" the table order finds %root% first,
  // at position 9, so text comes before it.
  for (const char* name : {"%root%\\..\\etc\\passwd", "%root%\\a\\..\\..\\x", "%root%\\\\etc\\x", "%root%/",
                           "%root%", "%root%\\html\\", "x%root%\\a", "..\\x", "/etc/passwd", "", "%system%\\..",
                           "%root%\\a/../../b", "%system%\\%root%x",
                           // the folder itself, not a file in it
                           ".", "%root%\\.", "%root%\\html\\.", "%root%.."}) {
    EXPECT_THROW(resolve_name(name, folders), bad_name_error_t) << name;
  }
  // A NUL would cut the path the system sees down to the folder.
  using namespace std::string_literals;
  // The s suffix builds std::string values that keep the NUL inside; a plain character pointer
  // would end at it.
  for (const std::string& name : {"\0a"s, "%root%\\\0\\x"s, "a\0"s}) {
    EXPECT_THROW(resolve_name(name, folders), bad_name_error_t);
  }
}

TEST(ManifestTest, HexNumbers) {
  EXPECT_EQ(parse_hex32("0x1F"), 0x1Fu);
  EXPECT_EQ(parse_hex32("1f"), 0x1Fu);
  EXPECT_EQ(parse_hex32("0X00ffFFff"), 0xFFFFFFu);
  EXPECT_EQ(parse_hex32("FFFFFFFF"), 0xFFFFFFFFu);
  EXPECT_EQ(parse_hex32(" cbf43926 "), 0xCBF43926u);
  EXPECT_EQ(parse_hex32(""), 0u);
  EXPECT_EQ(parse_hex32("0"), 0u);
  // "0x" is only two characters, too short for the prefix to be stripped, so its 'x' fails as a
  // digit.
  for (const char* bad : {"zz", "0x", "12g", "-1", "1 2", "0x-1", "+1"}) {
    try {
      parse_hex32(bad);
      ADD_FAILURE() << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "invalid stoul argument") << bad;
    }
  }
  // "100000000" is nine hex digits, 0x100000000, one past the 32-bit range.
  for (const char* big : {"100000000", "0xFFFFFFFFF", "123456789abcdef0"}) {
    try {
      parse_hex32(big);
      ADD_FAILURE() << big;
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "stoul argument out of range") << big;
    }
  }
}

TEST(ManifestTest, FileCrc32) {
  http::testing::temp_dir_t dir;
  const auto write = [&](const std::string& name, const std::string& data) {
    std::ofstream(dir.path() / name, std::ios::binary) << data;
    return (dir.path() / name).string();
  };
  // "123456789" is the usual CRC-32 check input, and 0xCBF43926 is its known result.
  EXPECT_EQ(file_crc32(write("check", "123456789")), 0xCBF43926u);
  EXPECT_EQ(file_crc32(write("empty", "")), 0u);
  EXPECT_EQ(file_crc32((dir.path() / "missing").string()), 0u);
  // Larger than one read block, and not a multiple of it.
  std::string big(3 * (1 << 20) + 12345, '\0');
  std::mt19937 rng(7);
  for (auto& c : big) c = static_cast<char>(rng());
  EXPECT_EQ(file_crc32(write("big", big)), libdeflate_crc32(0, big.data(), big.size()));
}

}  // namespace
}  // namespace morvel
