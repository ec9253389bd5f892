/*
 * Tests the ini reader and writer on real files in a temporary folder: the reading rules (case,
 * trimming, quotes, first match wins, defaults), long values, writes that keep every other byte,
 * completing a last line cut after its carriage return, refused names and values, relative paths
 * resolving into the installation folder, and atomic replacement when a writer is killed. The
 * fixture creates an empty folder in SetUp and removes it in TearDown, and put writes a file there
 * and returns its path. The last test checks that ini_entries lists exactly what ini_find_value
 * finds.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/config/atomic_file.h"
#include "common/config/ini.h"
#include "common/config/paths.h"
#include "common/testing/files.h"

namespace morvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class Ini : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid in the name keeps test processes that run at the same time from sharing or deleting
    // each other's folder; remove_all first clears a folder left by an earlier run with the same
    // pid.
    dir_ = fs::temp_directory_path() / ("orbin_ini_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path put(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    write_file(p, text);
    return p;
  }

  fs::path dir_;
};

// The file mixes CRLF and LF lines and starts with extra bytes ahead of a comment line, so the
// reader must accept both line ends and must not turn that first line into a key.
TEST_F(Ini, Reading) {
  const fs::path file = put("a.ini",
                            "\xEF\xBB\xBF; comment=not a key\r\n"
                            "[App]\r\n"
                            "  Single =  0  \r\n"
                            "empty=\r\n"
                            "quoted=\" spaced \"\r\n"
                            "dup=first\r\n"
                            "dup=second\r\n"
                            "[web]\n"
                            "debug=on\n"
                            "[app]\n"
                            "only_in_second=x\n"
                            "single=9\n");
  // Wherever a key must really be found, the default differs from the wanted value, so getting the
  // default back fails the row.
  struct row_t { const char* section; const char* key; const char* def; const char* want; };
  const row_t rows[] = {
      {"app", "single", "1", "0"},          // names ignore case, value trimmed
      {"APP", "SINGLE", "1", "0"},
      {"app", "empty", "dflt", ""},         // present but empty is not the default
      {"app", "missing", "dflt", "dflt"},
      {"nosection", "single", "dflt", "dflt"},
      {"app", "quoted", "", " spaced "},    // one pair of quotes removed
      {"app", "dup", "", "first"},          // first key wins
      {"app", "only_in_second", "d", "d"},  // first section wins
      {"web", "debug", "off", "on"},
      {"app", "; comment", "d", "d"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(ini_read_file(file, r.section, r.key, r.def), r.want) << r.section << "/" << r.key;
  }
  EXPECT_EQ(ini_read_file(dir_ / "none.ini", "app", "single", "1"), "1");
  // A relative path below the installation folder that names no file also gives the default
  // instead of failing.
  EXPECT_EQ(ini_read_value("config/orbin_no_such_file.ini", "app", "single", "1"), "1");
}

TEST_F(Ini, LongValuesComeBackWhole) {
  // An origin list or a list of keys easily passes a few hundred characters.
  std::string ascii(5000, 'v'), wide;
  for (int i = 0; i < 300; ++i) wide += "\xE4\xB8\xAD";  // one CJK character, 3 bytes
  const fs::path file = put("long.ini", "[s]\na=" + ascii + "\nb=" + wide + "\n");
  EXPECT_EQ(ini_read_file(file, "s", "a", ""), ascii);
  EXPECT_EQ(ini_read_file(file, "s", "b", ""), wide);
  // A value far longer than a typical line buffer can also be written and then read back
  // unchanged.
  ASSERT_TRUE(ini_write_file(file, "s", "c", ascii));
  EXPECT_EQ(ini_read_file(file, "s", "c", ""), ascii);
}

TEST_F(Ini, WritingKeepsEveryOtherLine) {
  const std::string before =
      "; settings\r\n"
      "[log]\r\n"
      "level = 1 ; odd but kept\r\n"
      "\r\n"
      "[web]\r\n"
      "Enable_F5=off\r\n"
      "weird line without equals\r\n"
      "\r\n"
      "[game]\r\n"
      "7=/opt/g/run\r\n";
  const fs::path file = put("w.ini", before);

  // WEB and enable_f5 match [web] and Enable_F5 despite their case, so only the value on that line
  // changes and the key keeps its spelling. debug is new, so it goes after the section's last
  // non-empty line, ahead of the blank line. biz is a new section and goes at the end of the file,
  // and the added lines end in CRLF like the rest of the file.
  ASSERT_TRUE(ini_write_file(file, "WEB", "enable_f5", "on"));
  ASSERT_TRUE(ini_write_file(file, "web", "debug", "on"));
  ASSERT_TRUE(ini_write_file(file, "biz", "activity_id", "42"));
  // The comment line, the "; odd but kept" text inside a value, the line without '=' and the
  // numeric key in [game] all have to survive byte for byte.
  EXPECT_EQ(read_file(file),
            "; settings\r\n"
            "[log]\r\n"
            "level = 1 ; odd but kept\r\n"
            "\r\n"
            "[web]\r\n"
            "Enable_F5=on\r\n"
            "weird line without equals\r\n"
            "debug=on\r\n"
            "\r\n"
            "[game]\r\n"
            "7=/opt/g/run\r\n"
            "[biz]\r\n"
            "activity_id=42\r\n");
  EXPECT_EQ(ini_read_file(file, "web", "enable_f5", ""), "on");
}

// A file cut after the '\r' of its last CRLF: the writer completes that line
// end instead of gluing the new line onto it (which lost the write and
// renamed the section or changed the value on that line).
TEST_F(Ini, WritingAfterALastLineEndingInCarriageReturn) {
  struct case_t {
    std::string before, section, key, value, after;
  };
  // When the cut line is the only line, the added key ends in '\n'. Once an earlier CRLF exists,
  // every added line ends in '\r\n'. In each case the bare '\r' is completed to '\r\n' first.
  const case_t cases[] = {
      {"[web]\r", "web", "debug", "on", "[web]\r\ndebug=on\n"},
      {"[web]\r\nx=1\r", "web", "debug", "on", "[web]\r\nx=1\r\ndebug=on\r\n"},
      {"[web]\r\nx=1\r", "biz", "id", "42", "[web]\r\nx=1\r\n[biz]\r\nid=42\r\n"},
  };
  for (const case_t& c : cases) {
    const auto written = ini_set_value(c.before, c.section, c.key, c.value);
    ASSERT_TRUE(written) << c.before;
    EXPECT_EQ(*written, c.after);
    EXPECT_EQ(ini_find_value(*written, c.section, c.key), c.value) << c.before;
    // x must read the same before and after, so completing the line end cannot have changed its
    // value. In the first case x is missing both times, and both sides are empty optionals.
    EXPECT_EQ(ini_find_value(*written, "web", "x"), ini_find_value(c.before, "web", "x")) << c.before;
  }
}

TEST_F(Ini, WritingCreatesFolderAndFileAndRefusesLineBreaks) {
  const fs::path file = dir_ / "new" / "config" / "x.ini";
  ASSERT_TRUE(ini_write_file(file, "a", "k", "v"));
  // A new file starts with the section header and uses LF line ends.
  EXPECT_EQ(read_file(file), "[a]\nk=v\n");
  ASSERT_TRUE(ini_write_file(file, "a", "k2", "v2"));  // appended to a last line without end
  EXPECT_EQ(read_file(file), "[a]\nk=v\nk2=v2\n");

  struct row_t { const char* section; const char* key; const char* value; };
  // Each row would break the line structure: a newline in a value could inject a section and key,
  // '=' or a leading '[' in a key would parse differently, ']' would end the section name early,
  // empty names are refused, and a lone '\r' in a value counts as a line break.
  const row_t refused[] = {
      {"a", "k", "x\n[a]\nk=injected"}, {"a", "k\nz", "v"}, {"a", "k=z", "v"},
      {"a]", "k", "v"},                 {"", "k", "v"},     {"a", "", "v"},
      {"a", "[k", "v"},                 {"a", "k", "x\ry"},
  };
  for (const auto& r : refused) EXPECT_FALSE(ini_write_file(file, r.section, r.key, r.value)) << r.key;
  // Refused writes leave the file unchanged, byte for byte.
  EXPECT_EQ(read_file(file), "[a]\nk=v\nk2=v2\n");
}

TEST_F(Ini, RelativePathsResolveInTheInstallationFolder) {
  const std::string sub = "orbin_ini_test_" + std::to_string(::getpid());
  // An absolute-looking path still lands below the installation folder.
  ASSERT_TRUE(ini_write_value("C:\\" + sub + "\\t.ini", "s", "k", "v"));
  // relative_part strips "C:" and the leading separator, and join_path turns the backslashes into
  // '/', so the file lands at module_dir() + sub + "/t.ini". The read then finds it with
  // differently cased names.
  EXPECT_TRUE(fs::exists(module_dir() + sub + "/t.ini"));
  EXPECT_EQ(ini_read_value(sub + "/t.ini", "S", "K", "d"), "v");
  // The file lies inside the installation folder, outside what TearDown removes, so it is deleted
  // here.
  fs::remove_all(module_dir() + sub);
}

// A writer killed at any moment leaves the file holding one whole version.
TEST_F(Ini, KilledWriterLeavesOldOrNewContentWhole) {
  const fs::path file = dir_ / "c.ini";
  // The two versions differ in length (1 MiB and 2 MiB of data) and in fill byte, so any mix of
  // them fails the comparison below.
  const std::string a = "[s]\nk=" + std::string(1 << 20, 'a') + "\n";
  const std::string b = "[s]\nk=" + std::string(1 << 21, 'b') + "\n";
  ASSERT_TRUE(write_file_atomic(file, a));
  for (int round = 0; round < 5; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child rewrites the file in an endless loop, alternating b and a. It never returns into
    // the test because the kill ends it.
    if (child == 0) {
      for (;;) {
        write_file_atomic(file, b);
        write_file_atomic(file, a);
      }
    }
    ::usleep(static_cast<useconds_t>(3000 + round * 7000));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const std::string now = read_file(file);
    EXPECT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
  }
}

}  // namespace
}  // namespace morvel

namespace morvel {
namespace {

// Listing gives exactly what ini_find_value would find: one entry per key,
// the first section of a name and the first key in it.
TEST(IniEntries, ListsWhatTheReaderFinds) {
  // The text has a key before any section, single and double quotes, a comment line, a key
  // repeated in other case, a line without '=', and a second [web] and a second [config]. Only
  // debug of the first [Web] and url of the first [config] qualify.
  const std::string text =
      "\xEF\xBB\xBF" "orphan=1\n"
      "[Web]\r\n"
      " debug = 'on' \n"
      "; note=x\n"
      "DEBUG=off\n"
      "not a key\n"
      "[config]\nurl=\"http://a\"\n"
      "[web]\nlater=1\n"
      "[config]\nmode=nb\n";
  const auto entries = ini_entries(text);
  ASSERT_EQ(entries.size(), 2u);
  // The section name keeps its spelling from the file.
  EXPECT_EQ(entries[0].section, "Web");
  EXPECT_EQ(entries[0].key, "debug");
  // Single quotes count as a matching pair too, once the spaces around them are trimmed.
  EXPECT_EQ(entries[0].value, "on");
  EXPECT_EQ(entries[1].key, "url");
  EXPECT_EQ(entries[1].value, "http://a");
  for (const auto& e : entries) EXPECT_EQ(ini_find_value(text, e.section, e.key), e.value) << e.key;
  // later and mode sit in repeated sections, which the readers never reach.
  EXPECT_FALSE(ini_find_value(text, "web", "later"));
  EXPECT_FALSE(ini_find_value(text, "config", "mode"));
  EXPECT_TRUE(ini_entries("").empty());
}

}  // namespace
}  // namespace morvel
