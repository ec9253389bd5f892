#include "client/app/single_instance.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace morvel::app {
namespace {

TEST(SingleInstance, LockIsExclusiveUntilReleased) {
  const std::string dir = std::filesystem::temp_directory_path();
  const std::string name = "app_lock_test_" + std::to_string(::getpid());
  instance_lock_t first(dir, name), second(dir, name);
  ASSERT_TRUE(first.acquire());
  EXPECT_FALSE(second.acquire());
  first.release();
  EXPECT_TRUE(second.acquire());
  second.release();
  std::filesystem::remove(dir + "/" + name);
}

TEST(SingleInstance, MapfileCarriesTheWindowUntilClosed) {
  const std::string name = "app_map_test_" + std::to_string(::getpid());
  EXPECT_FALSE(window_mapfile_t::read(name).has_value());
  {
    window_mapfile_t map(name);
    ASSERT_TRUE(map.publish(0x3a00007));
    EXPECT_EQ(window_mapfile_t::read(name), 0x3a00007u);
    ASSERT_TRUE(map.publish(0x4200001));
    EXPECT_EQ(window_mapfile_t::read(name), 0x4200001u);
    map.close();
  }
  EXPECT_FALSE(window_mapfile_t::read(name).has_value());
  {
    window_mapfile_t left(name);
    ASSERT_TRUE(left.publish(7));
  }  // destroyed without close, as by a crash: the object stays
  EXPECT_EQ(window_mapfile_t::read(name), 7u);
  window_mapfile_t::remove_stale(name);
  EXPECT_FALSE(window_mapfile_t::read(name).has_value());
}

// Another account that creates the object first by the client's name must
// not choose the window a second start brings to the front.
TEST(SingleInstance, AMapfileOfAnotherAccountIsNeitherReadNorUsed) {
  EXPECT_EQ(user_mapfile_name("orbin_cli_mapfile", 1000), "orbin_cli_mapfile-1000");
  const std::string name = "app_map_squat_" + std::to_string(::getpid());
  const std::string path = "/dev/shm/" + name;
  const uid_t other = 65534;
  if (::geteuid() == 0) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setresuid(other, other, other) != 0) _exit(1);
      window_mapfile_t squat(name);
      _exit(squat.publish(0x666) ? 0 : 2);  // left behind: no close
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  } else {
    // Without root, an object of ours that others may write stands in.
    window_mapfile_t wide(name);
    ASSERT_TRUE(wide.publish(0x666));
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  }
  EXPECT_FALSE(window_mapfile_t::read(name).has_value());
  window_mapfile_t mine(name);
  EXPECT_FALSE(mine.publish(0x3a00007)) << "the squatted object is not written";
  window_mapfile_t::remove_stale(name);
  if (::geteuid() == 0) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << "another account's object stays";
  }
  ::shm_unlink(("/" + name).c_str());
}

// The lock's folder is one nobody else can write, or the lock's file could be
// held by another user first and the client would never start.
TEST(SingleInstance, LockFolderIsPrivateToTheUser) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("app_lock_places_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "run");
  fs::create_directories(root / "xdg");
  fs::permissions(root / "xdg", fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(root / "shared");
  fs::permissions(root / "shared", fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace);
  const uid_t me = ::geteuid();
  const uid_t other = me == 0 ? 65534 : 0;

  struct case_t {
    const char* what;
    std::string xdg;
    std::string cache;
    uid_t uid;
    std::string want;
  };
  const case_t cases[] = {
      {"own runtime folder", (root / "xdg").string(), (root / "cache").string(), me, (root / "xdg").string()},
      {"runtime folder that others can write", (root / "shared").string(), (root / "cache").string(), me,
       me == 0 ? (root / "run/orbin_cli").string() : (root / "cache/orbin").string()},
      {"no runtime folder", "", (root / "cache").string(), me,
       me == 0 ? (root / "run/orbin_cli").string() : (root / "cache/orbin").string()},
      // Folders made by this test belong to the test's user, never to `other`.
      {"someone else's runtime folder", (root / "xdg").string(), (root / "cache").string(), other, ""},
      {"no home", "", "", me,
       me == 0 ? (root / "run/orbin_cli").string() : (root / ("shared/orbin-" + std::to_string(me))).string()},
  };
  for (const auto& c : cases) {
    runtime_places_t places;
    places.xdg_runtime_dir = c.xdg;
    places.cache_home = c.cache;
    places.system_run = (root / "run").string();
    places.temp = (root / "shared").string();
    places.uid = c.uid;
    const std::string got = runtime_dir(places);
    EXPECT_EQ(got, c.want) << c.what;
    if (got.empty() || c.uid != me) continue;
    struct stat st {};
    ASSERT_EQ(::lstat(got.c_str(), &st), 0) << c.what;
    EXPECT_EQ(st.st_mode & 077, 0u) << c.what;
  }

  // A folder of that name squatted by another user (or a link to one) is not used.
  if (me == 0) {
    runtime_places_t places;
    places.system_run = (root / "run").string();
    places.temp = (root / "shared").string();
    fs::remove_all(root / "run/orbin_cli");
    fs::create_directories(root / "run/orbin_cli");
    ASSERT_EQ(::chown((root / "run/orbin_cli").c_str(), 65534, 65534), 0);
    EXPECT_EQ(runtime_dir(places), "");
    fs::remove_all(root / "run/orbin_cli");
    fs::create_directory_symlink(root / "xdg", root / "run/orbin_cli");
    EXPECT_EQ(runtime_dir(places), "");
    instance_lock_t nowhere(runtime_dir(places), "lock");
    EXPECT_FALSE(nowhere.acquire());
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace morvel::app
