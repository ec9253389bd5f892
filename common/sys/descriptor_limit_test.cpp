#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/sys/descriptor_limit.h"

namespace morvel {
namespace {

// Runs in a child so the test process keeps its own limits. The child's exit
// code: 0 when the soft limit after the call is `expected`.
int soft_after(rlim_t soft, rlim_t hard, std::uint64_t cap, rlim_t expected) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit start{soft, hard};
    if (::setrlimit(RLIMIT_NOFILE, &start) != 0) ::_exit(2);
    const std::uint64_t returned = raise_descriptor_limit(cap);
    rlimit now{};
    ::getrlimit(RLIMIT_NOFILE, &now);
    ::_exit(now.rlim_cur == expected && returned == expected && now.rlim_max == hard ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(descriptor_limit, raises_the_soft_limit_up_to_the_hard_limit_or_the_cap_and_never_lowers_it) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  const rlim_t hard = own.rlim_max;
  if (hard < 2048) GTEST_SKIP() << "hard limit too low to show a raise";
  EXPECT_EQ(soft_after(1024, hard, hard + 1, hard), 0) << "up to the hard limit";
  EXPECT_EQ(soft_after(1024, hard, 1536, 1536), 0) << "up to the cap";
  EXPECT_EQ(soft_after(2000, hard, 1536, 2000), 0) << "never lower";
  EXPECT_EQ(soft_after(1024, 1024, 65536, 1024), 0) << "hard limit already reached";
}

}  // namespace
}  // namespace morvel
