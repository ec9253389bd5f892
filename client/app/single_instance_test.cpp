#include "client/app/single_instance.h"

#include <gtest/gtest.h>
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

}  // namespace
}  // namespace morvel::app
