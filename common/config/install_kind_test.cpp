/*
 * Checks install_kind_of on a temporary folder. Having no marker gives portable, and so does a
 * symbolic link named like the marker. A plain marker file gives system only when root owns it,
 * which happens only when the test runs as root.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/config/install_kind.h"

namespace morvel {
namespace {

namespace fs = std::filesystem;

TEST(InstallKind, OnlyARootOwnedRegularMarkerMakesASystemInstallation) {
  const fs::path dir = fs::temp_directory_path() / ("install_kind_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "config");
  const std::string folder = dir.string() + "/";
  EXPECT_EQ(install_kind_of(folder), install_kind_t::portable);

  fs::create_symlink("/etc/hostname", dir / "config/system-install");
  EXPECT_EQ(install_kind_of(folder), install_kind_t::portable) << "a link is not the marker";
  fs::remove(dir / "config/system-install");

  std::ofstream(dir / "config/system-install") << "";
  const bool root_owned = ::geteuid() == 0;
  EXPECT_EQ(install_kind_of(folder), root_owned ? install_kind_t::system : install_kind_t::portable);
  if (root_owned) {
    // Giving the marker to a uid other than root has to turn the result back to portable.
    ASSERT_EQ(::chown((dir / "config/system-install").c_str(), 65534, 65534), 0);
    EXPECT_EQ(install_kind_of(folder), install_kind_t::portable) << "a marker another user owns";
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace morvel
