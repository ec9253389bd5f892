#include "client/app/own_processes.h"

#include <gtest/gtest.h>

#include <map>

namespace morvel::app {
namespace {

TEST(OwnProcessesTest, OnlyTheSameAccountsOthers) {
  const std::map<std::uint32_t, std::string> accounts = {{10, "desk"}, {11, "peer"}, {12, "desk"}, {14, "root"}};
  const auto user_of = [&](std::uint32_t pid) -> std::optional<std::string> {
    const auto it = accounts.find(pid);
    if (it == accounts.end()) return std::nullopt;
    return it->second;
  };
  // 13 has ended (its account unreadable): left alone.
  EXPECT_EQ(same_account_others({10, 11, 12, 13, 14}, 10, user_of), (std::vector<std::uint32_t>{12}));
  EXPECT_EQ(same_account_others({10, 11, 12, 14}, 14, user_of), (std::vector<std::uint32_t>{}));
  // Without our own account nothing is ours to end.
  EXPECT_TRUE(same_account_others({10, 11, 12}, 99, user_of).empty());
}

}  // namespace
}  // namespace morvel::app
