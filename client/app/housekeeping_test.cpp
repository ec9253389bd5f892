/*
 * Tests parse_version_map against valid, empty and malformed text, and prune_vantor_folder in a
 * scratch folder built fresh for each test.
 */
#include "client/app/housekeeping.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace morvel::app {
namespace {

class Housekeeping : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep concurrent runs and separate tests apart.
    dir_ = fs::temp_directory_path() / ("app_hk_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void touch(const fs::path& rel) {
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel) << "x";
  }
  bool has(const fs::path& rel) const { return fs::exists(dir_ / rel); }
  fs::path dir_;
};

TEST(VersionMap, Parsing) {
  std::vector<std::string> logged;
  auto log = [&](logger::level_t, const std::string& m) { logged.push_back(m); };
  const auto map = parse_version_map(
      R"({"default":"alpha","ver":[{"cli":"beta","ser":"2.1"},{"cli":"gamma","ser":"2.2"}]})", log);
  EXPECT_EQ(map, (std::map<std::string, std::string>{{"default", "alpha"}, {"2.1", "beta"}, {"2.2", "gamma"}}));
  EXPECT_TRUE(logged.empty());
  // Empty text is not an error, so nothing is logged.
  EXPECT_TRUE(parse_version_map("", log).empty());
  EXPECT_TRUE(logged.empty());
  EXPECT_TRUE(parse_version_map(R"({"default":"al)", log).empty());  // cut short
  EXPECT_TRUE(parse_version_map(R"({"default":{"x":1}})", log).empty());
  // Both the truncated document and the non-string default are logged, giving two messages.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].rfind("parse ver cfg exception:", 0), 0u);
}

TEST_F(Housekeeping, PrunesVersionsTheMapDoesNotName) {
  touch("alpha/Vantor");
  touch("beta/Vantor");
  touch("old/Vantor");
  touch("Vantor");
  // alpha is the default and 2.1's version: two distinct names for three entries.
  prune_vantor_folder(dir_, {{"default", "alpha"}, {"2.0", "alpha"}, {"2.1", "beta"}});
  EXPECT_TRUE(has("alpha/Vantor"));
  EXPECT_TRUE(has("beta/Vantor"));
  EXPECT_FALSE(has("old"));
  EXPECT_FALSE(has("Vantor"));  // every version is installed in its folder
}

TEST_F(Housekeeping, KeepsLooseFilesWhileAVersionIsMissing) {
  touch("alpha/Vantor");
  touch("Vantor");
  // Only alpha exists, so kept is 1, not 2, and the loose file survives.
  prune_vantor_folder(dir_, {{"default", "alpha"}, {"2.0", "alpha"}, {"2.1", "beta"}});
  EXPECT_TRUE(has("alpha/Vantor"));
  EXPECT_TRUE(has("Vantor"));
  // An empty map returns before any deletion.
  prune_vantor_folder(dir_, {});  // no readable version map
  EXPECT_TRUE(has("alpha/Vantor"));
}

}  // namespace
}  // namespace morvel::app
