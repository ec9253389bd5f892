/*
 * Runs grant_capture_right as root on a helper file it should accept and on three files it must
 * refuse, reading each result back with getcap. Without root or getcap the test is skipped.
 */
#include "updater/service/capture_right.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace morvel::update_service {
namespace {

namespace fs = std::filesystem;

// getcap writes to a side file because std::system returns only the exit status; "?" marks a
// failed command and contains no capability name.
std::string capabilities_of(const fs::path& file) {
  const fs::path out = file.string() + ".getcap";
  const std::string command = "getcap '" + file.string() + "' > '" + out.string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return "?";
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  fs::remove(out);
  return text;
}

// Only root may set file capabilities; the getcap reader comes with the package's tools.
TEST(CaptureRight, GivenOnlyToARootFileNobodyElseMayWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "setting a file capability needs root";
  if (std::system("command -v getcap >/dev/null") != 0) GTEST_SKIP() << "no getcap";
  const fs::path dir = fs::temp_directory_path() / ("capture_right_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path helper = dir / "orbin_capture";
  // The content does not matter: the file is regular, owned by root because the test runs as root,
  // and only root may write it at mode 0755.
  std::ofstream(helper) << "#!/bin/sh\n";
  fs::permissions(helper, fs::perms(0755), fs::perm_options::replace);

  EXPECT_EQ(grant_capture_right(helper.string()), "");
  EXPECT_NE(capabilities_of(helper).find("cap_net_raw=ep"), std::string::npos) << capabilities_of(helper);
  // The second call finds the attribute equal to the wanted data and returns without writing.
  EXPECT_EQ(grant_capture_right(helper.string()), "") << "a second grant finds it in place";

  // A link planted at the name is not followed to its target.
  const fs::path target = dir / "elsewhere";
  std::ofstream(target) << "x";
  const fs::path link = dir / "linked";
  fs::create_symlink(target, link);
  // The link makes the open fail, so an error text comes back and the target gets no capability.
  EXPECT_NE(grant_capture_right(link.string()), "");
  EXPECT_EQ(capabilities_of(target).find("cap_net_raw"), std::string::npos);

  // A file another account could write, or owns, gets nothing.
  const fs::path writable = dir / "writable";
  std::ofstream(writable) << "x";
  // Mode 0775 lets the group write, which the mode check refuses.
  fs::permissions(writable, fs::perms(0775), fs::perm_options::replace);
  EXPECT_NE(grant_capture_right(writable.string()), "");
  const fs::path foreign = dir / "foreign";
  std::ofstream(foreign) << "x";
  // The file is handed to an account other than root, so the owner check refuses it.
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  EXPECT_NE(grant_capture_right(foreign.string()), "");
  EXPECT_EQ(capabilities_of(writable).find("cap_net_raw"), std::string::npos);
  EXPECT_EQ(capabilities_of(foreign).find("cap_net_raw"), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace morvel::update_service
