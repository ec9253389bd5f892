/*
 * Checks read_command_line over a table of argument lists, given without the program, which run
 * prepends. Each case compares the update flag and the config writes, recorded as section/key
 * pairs. A second test then checks the exact log lines and their levels.
 */
#include "client/app/command_line.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace morvel::app {
namespace {

struct run_t {
  bool update = false;
  std::map<std::string, std::string> writes;  // "section/key" -> value
  std::vector<std::string> lines;             // "level:text"
};

// write_ok is what the fake writer returns, so the ok and fail log branches can both be reached;
// levels are recorded as their integer values.
run_t run(std::vector<std::string> args, bool write_ok = true) {
  run_t r;
  args.insert(args.begin(), "/opt/x/orbin_cli");
  r.update = read_command_line(
      args,
      [&](const std::string& s, const std::string& k, const std::string& v) {
        r.writes[s + "/" + k] = v;
        return write_ok;
      },
      [&](logger::level_t l, const std::string& m) {
        r.lines.push_back(std::to_string(static_cast<int>(l)) + ":" + m);
      });
  return r;
}

TEST(CommandLine, Cases) {
  struct case_t {
    std::vector<std::string> args;
    bool update;
    std::map<std::string, std::string> writes;
  };
  const std::vector<case_t> cases = {
      {{}, false, {}},
      {{"--update"}, false, {}},  // one argument alone is not examined
      {{"--update", "1234"}, true, {}},
      {{"--activity_id", "77", "--update", "1"}, true, {{"biz/activity_id", "77"}}},
      {{"--fhpos", "12", "--update", "1"}, true, {{"config/gid", "B12"}}},
      {{"--update", "1", "--activity_id"}, true, {}},  // no value follows
      {{"--UPDATE", "1"}, false, {}},                  // names are case-sensitive
      // --activity_id skips its value, so "--update" as a value is not an option.
      {{"--activity_id", "--update", "x"}, false, {{"biz/activity_id", "--update"}}},
      // --fhpos leaves its value in turn, so "--update" after it is still seen.
      {{"--fhpos", "--update", "x"}, true, {{"config/gid", "B--update"}}},
  };
  for (const auto& c : cases) {
    const run_t r = run(c.args);
    // The joined arguments label any failing case, since the table has no case names.
    EXPECT_EQ(r.update, c.update) << command_line_text(c.args);
    EXPECT_EQ(r.writes, c.writes) << command_line_text(c.args);
  }
}

TEST(CommandLine, LogLines) {
  const run_t ok = run({"--activity_id", "77", "--fhpos", "12"});
  EXPECT_EQ(ok.lines, (std::vector<std::string>{"2:cmd=/opt/x/orbin_cli --activity_id 77 --fhpos 12",
                                                 "2:set pact_id ok:activity_id=77", "2:set gid ok:gid=B12"}));
  // With every write failing, the activity line is an error (5) and the gid line a warning (4);
  // info shows as 2.
  const run_t failed = run({"--activity_id", "77", "--fhpos", "12"}, false);
  EXPECT_EQ(failed.lines[1], "5:set pact_id fail:activity_id=77");
  EXPECT_EQ(failed.lines[2], "4:set gid fail:gid=B12");
  // A single argument ends the read before the cmd line is logged, so there are no lines at all.
  EXPECT_TRUE(run({"--update"}).lines.empty());
}

}  // namespace
}  // namespace morvel::app
