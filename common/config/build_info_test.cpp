#include "common/config/build_info.h"

#include <gtest/gtest.h>

namespace morvel {
namespace {

TEST(BuildInfoTest, VersionLineNamesProgramVersionAndCommit) {
  const std::string commit = build_commit();
  ASSERT_FALSE(commit.empty());
  // A short hex id from git, or the word for a build outside a checkout.
  EXPECT_TRUE(commit == "unknown" || commit.find_first_not_of("0123456789abcdef") == std::string::npos) << commit;
  EXPECT_EQ(version_line("update", "1.2.3.4"), "update 1.2.3.4 (commit " + commit + ")");
  EXPECT_EQ(user_agent("1.2.3.4"), "orbin/1.2.3.4");
}

}  // namespace
}  // namespace morvel
