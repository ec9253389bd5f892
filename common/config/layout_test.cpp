/*
 * Checks make_layout with fixed folders for each kind and for XDG values that are set, relative,
 * or missing together with home. Also checks make_private_folder on real folders: creating a
 * nested chain, narrowing a world-writable folder, refusing a link, and, when run as root,
 * refusing another user's folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/config/layout.h"

namespace morvel {
namespace {

namespace fs = std::filesystem;

TEST(Layout, EachKindPutsEveryFileInItsPlace) {
  user_places_t home_only;
  home_only.home = "/home/ann";
  home_only.runtime_dir = "/run/user/1000";
  user_places_t xdg = home_only;
  xdg.xdg_config_home = "/x/config";
  xdg.xdg_state_home = "/x/state/";
  xdg.xdg_data_home = "/x/data";
  user_places_t relative = home_only;  // relative XDG values are not used
  relative.xdg_config_home = "config";
  relative.xdg_state_home = "state";
  user_places_t homeless;

  struct row_t {
    install_kind_t kind;
    user_places_t user;
    const char *user_ini, *operator_ini, *log_dir, *dump_dir, *data_dir, *runtime;
  };
  // In the portable row the XDG values are set but ignored. In the relative row they fall back to
  // home exactly as if unset. With no home and no runtime folder, every user path is empty and
  // only the operator file remains.
  const row_t rows[] = {
      {install_kind_t::portable, xdg, "/p/config/config.ini", "", "/p/log/", "/p/Dump/", "/p/config/",
       "/run/user/1000/"},
      {install_kind_t::system, home_only, "/home/ann/.config/orbin/config.ini", "/e/config.ini",
       "/home/ann/.local/state/orbin/log/", "/home/ann/.local/state/orbin/Dump/", "/home/ann/.local/share/orbin/",
       "/run/user/1000/"},
      {install_kind_t::system, xdg, "/x/config/orbin/config.ini", "/e/config.ini", "/x/state/orbin/log/",
       "/x/state/orbin/Dump/", "/x/data/orbin/", "/run/user/1000/"},
      {install_kind_t::system, relative, "/home/ann/.config/orbin/config.ini", "/e/config.ini",
       "/home/ann/.local/state/orbin/log/", "/home/ann/.local/state/orbin/Dump/", "/home/ann/.local/share/orbin/",
       "/run/user/1000/"},
      {install_kind_t::system, homeless, "", "/e/config.ini", "", "", "", ""},
  };
  for (const row_t& r : rows) {
    // "/p" has no trailing '/', so each row also checks that one is added before names are
    // appended.
    const layout_t l = make_layout(r.kind, "/p", r.user, "/e");
    SCOPED_TRACE(l.user_ini);
    EXPECT_EQ(l.install_dir, "/p/");
    EXPECT_EQ(l.shipped_ini, "/p/config/config.ini");
    EXPECT_EQ(l.user_ini, r.user_ini);
    EXPECT_EQ(l.operator_ini, r.operator_ini);
    EXPECT_EQ(l.log_dir, r.log_dir);
    EXPECT_EQ(l.dump_dir, r.dump_dir);
    EXPECT_EQ(l.data_dir, r.data_dir);
    EXPECT_EQ(l.runtime_dir, r.runtime);
  }
}

TEST(Layout, PrivateFoldersAreMadeNarrowedOrRefused) {
  const fs::path dir = fs::temp_directory_path() / ("layout_test_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const auto mode = [](const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  };

  ASSERT_TRUE(make_private_folder((dir / "a/b/c/").string()));
  // The missing intermediate folder a is made 0700 too, not only the last one.
  EXPECT_EQ(mode(dir / "a"), 0700u);
  EXPECT_EQ(mode(dir / "a/b/c"), 0700u);

  fs::create_directory(dir / "wide");
  // perms::all grants 0777 to everyone; the call has to bring the folder down to 0700.
  fs::permissions(dir / "wide", fs::perms::all);
  EXPECT_TRUE(make_private_folder((dir / "wide").string()));
  EXPECT_EQ(mode(dir / "wide"), 0700u) << "an older folder of ours is narrowed";

  fs::create_directory_symlink(dir / "a", dir / "link");
  EXPECT_FALSE(make_private_folder((dir / "link").string())) << "a link is not the folder";

  if (::geteuid() == 0) {
    fs::create_directory(dir / "theirs");
    fs::permissions(dir / "theirs", fs::perms::owner_all);
    // Handing the folder to a uid other than this process's user has to make the call fail even
    // though its mode is 0700.
    ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(make_private_folder((dir / "theirs").string())) << "another user's folder";
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace morvel
