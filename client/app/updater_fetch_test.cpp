#include "client/app/updater_fetch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace morvel::app {
namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(UpdaterFetch, OnlyANonEmptyDownloadReplacesTheUpdater) {
  const fs::path dir = fs::temp_directory_path() / ("app_fetch_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path target = dir / "update";
  std::ofstream(target) << "old";

  EXPECT_EQ(install_fetched_updater(target, [] { return std::string(); }), "empty download");
  EXPECT_EQ(slurp(target), "old");

  const std::string body("\x7f" "ELF\0new", 8);
  EXPECT_EQ(install_fetched_updater(target, [&] { return body; }), "");
  EXPECT_EQ(slurp(target), body);
  EXPECT_EQ(::access(target.c_str(), X_OK), 0);
  EXPECT_FALSE(fs::exists(dir / "update.download"));

  const std::string err = install_fetched_updater(dir / "missing" / "update", [&] { return body; });
  EXPECT_EQ(err.rfind("write file error[", 0), 0u) << err;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace morvel::app
