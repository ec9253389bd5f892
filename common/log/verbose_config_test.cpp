/*
 * Runs verbose_from_config against a real config/config.ini beside the test program. Each case
 * writes a text, or removes the file, and compares the flag. The cases pin down what the flag
 * parser accepts: "1", "true" and "257" enable verbose logging, while "TRUE", "2", "0", a missing
 * key and a missing file do not.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/config/paths.h"
#include "common/log/per_day_file.h"

namespace {

namespace fs = std::filesystem;

// Reads the real config/config.ini beside this test program.
TEST(VerboseFromConfig, LevelKeyIsABooleanText) {
  const fs::path config = fs::path(morvel::module_dir()) / "config" / "config.ini";
  // Stops before touching anything if a config file already exists, since the test deletes the
  // file afterwards.
  ASSERT_FALSE(fs::exists(config)) << "refusing to overwrite " << config;
  fs::create_directories(config.parent_path());

  struct level_case {
    std::optional<std::string> file_text;  // none: no file at all
    bool verbose;
  };
  const level_case cases[] = {
      {std::nullopt, false},
      {"[app]\nsingle=1\n", false},
      {"[log]\nlevel=0\n", false},
      {"[log]\nlevel=1\n", true},
      {"[log]\nlevel=true\n", true},
      {"[log]\nlevel=257\n", true},
      {"[log]\nlevel=TRUE\n", false},
      {"[log]\nlevel=2\n", false},
  };
  for (const auto& c : cases) {
    fs::remove(config);
    // A case with no text leaves the file absent, which checks the default.
    if (c.file_text) std::ofstream(config) << *c.file_text;
    EXPECT_EQ(c.verbose, logger::verbose_from_config()) << c.file_text.value_or("(no file)");
  }
  fs::remove_all(config.parent_path());
}

}  // namespace
