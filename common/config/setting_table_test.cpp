// Holds the setting table to the programs' readers and to
// docs/configuration.md: a key a reader looks up that is not listed, a listed
// key nobody reads, and a row missing from (or left over in) the docs fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "common/config/setting_table.h"
#include "common/config/settings.h"

namespace morvel {
namespace {

namespace fs = std::filesystem;
using name_t = std::tuple<std::string, std::string, std::string>;  // file, section, key

const fs::path source_dir = ORBIN_SOURCE_DIR;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string where(const name_t& n) {
  return std::get<0>(n) + " [" + std::get<1>(n) + "] " + std::get<2>(n);
}

// Every (file, section, key) the programs' sources look up or write: the
// first two string literals of a call to one of the settings readers. The
// file is update.ini or version.ini when the call names it, else config.ini.
std::map<name_t, std::string> looked_up() {
  static const std::regex call(
      R"(\b(value|read_config|config_|config|read|ini_read_value|ini_read_file|ini_find_value|operator_value|)"
      R"(write_ini|ini_write_value|ini_write_file)\s*(\(\s*\))?\s*\()");
  static const std::regex pair(R"re("([A-Za-z_]\w*)"\s*,\s*"([A-Za-z_]\w*)"\s*[,)])re");
  std::map<name_t, std::string> found;
  for (const char* top : {"client", "common", "updater"}) {
    for (const auto& e : fs::recursive_directory_iterator(source_dir / top)) {
      const std::string name = e.path().filename().string();
      const std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h") || name.find("_test") != std::string::npos) continue;
      const std::string text = read_text(e.path());
      for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
        // The call's own arguments, up to its closing parenthesis.
        const auto from = static_cast<std::size_t>(it->position() + it->length());
        std::size_t to = from;
        for (int depth = 1; to < text.size() && depth > 0; ++to) depth += text[to] == '(' ? 1 : text[to] == ')' ? -1 : 0;
        const std::string statement = text.substr(from, to - from);
        std::smatch m;
        if (!std::regex_search(statement, m, pair)) continue;
        std::string file = "config.ini";
        if (statement.find("update_ini") != std::string::npos || statement.find("update.ini") != std::string::npos) {
          file = "update.ini";
        } else if (statement.find("version.ini") != std::string::npos) {
          file = "version.ini";
        }
        found.emplace(name_t{file, m[1], m[2]}, fs::relative(e.path(), source_dir).string());
      }
    }
  }
  return found;
}

struct doc_row_t {
  std::string def;  // the default cell as written
  std::string who;
};

// The rows of the tables below the "### `<file>`" headings of the settings
// section: | `[section] key` | default | effect | who may set it | limits |.
std::map<name_t, doc_row_t> documented(std::multiset<name_t>& seen) {
  std::istringstream in(read_text(source_dir / "docs/configuration.md"));
  static const std::regex heading(R"(^### `(config\.ini|update\.ini|version\.ini)`)");
  static const std::regex row(R"(^\| `\[(\w+)\] (\w+)` \| ([^|]*) \| [^|]* \| ([^|]*) \| [^|]* \|$)");
  std::map<name_t, doc_row_t> rows;
  std::string file;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (line.rfind("#", 0) == 0) {
      file = std::regex_search(line, m, heading) ? m[1].str() : std::string();
    } else if (!file.empty() && std::regex_match(line, m, row)) {
      const name_t n{file, m[1], m[2]};
      seen.insert(n);
      rows[n] = {m[3], m[4]};
    }
  }
  return rows;
}

TEST(SettingTable, EveryLookedUpKeyIsListedAndEveryListedKeyIsLookedUp) {
  const auto found = looked_up();
  ASSERT_GT(found.size(), 10u) << "the scan found the readers";
  std::set<name_t> listed;
  for (const auto& s : setting_table()) listed.insert({std::string(s.file), std::string(s.section), std::string(s.key)});
  for (const auto& [n, file] : found) EXPECT_TRUE(listed.count(n)) << where(n) << " read in " << file << " is not listed";
  for (const auto& n : listed) EXPECT_TRUE(found.count(n)) << where(n) << " is listed but nothing reads it";
}

TEST(SettingTable, TheDocsHaveOneRowPerSettingWithItsDefaultAndWhoMaySetIt) {
  std::multiset<name_t> seen;
  const auto rows = documented(seen);
  ASSERT_FALSE(rows.empty()) << "no settings tables found in docs/configuration.md";
  for (const auto& s : setting_table()) {
    const name_t n{std::string(s.file), std::string(s.section), std::string(s.key)};
    const auto it = rows.find(n);
    if (it == rows.end()) {
      ADD_FAILURE() << where(n) << " is not documented";
      continue;
    }
    EXPECT_EQ(seen.count(n), 1u) << where(n) << " documented more than once";
    if (!s.def.starts_with('<')) {
      EXPECT_EQ(it->second.def, s.def.empty() ? std::string("—") : "`" + std::string(s.def) + "`") << where(n);
    }
    EXPECT_EQ(it->second.who, s.setter == setter_t::operator_only ? "operator" : "operator, pages") << where(n);
  }
  for (const auto& [n, row] : rows) {
    EXPECT_NE(find_setting(std::get<0>(n), std::get<1>(n), std::get<2>(n)), nullptr)
        << where(n) << " is documented but nothing reads it";
  }
}

TEST(SettingTable, WriteIniRefusesExactlyTheOperatorsKeys) {
  for (const auto& s : setting_table()) {
    if (s.file != "config.ini") continue;
    EXPECT_EQ(settings_t::operator_only(s.section, s.key), s.setter == setter_t::operator_only)
        << s.section << " " << s.key;
  }
}

}  // namespace
}  // namespace morvel
