/*
 * Exercises settings_t against real files in a temporary folder: precedence of the user, operator
 * and shipped layers, refusal of operator-only keys in both reads and writes, file permissions,
 * size limits, FIFOs and folders placed where files belong, and background refresh.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/config/settings.h"
#include "common/config/whole_file.h"

namespace morvel {
namespace {

namespace fs = std::filesystem;

// Each process gets its own folder, named after its pid. The user's file and its folder are not
// created, so the tests can check that write() makes them itself.
class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("settings_test_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "opt/config");
    fs::create_directories(dir_ / "etc");
    files_.user_ini = (dir_ / "home/.config/orbin/config.ini").string();
    files_.operator_ini = (dir_ / "etc/config.ini").string();
    files_.shipped_ini = (dir_ / "opt/config/config.ini").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Creates the parent folders first, because the user's file sits two levels below the test
  // folder.
  static void put(const std::string& file, const std::string& text) {
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }

  fs::path dir_;
  settings_t::files_t files_;
};

// The user's file sets every operator-only key, some with other letter case ("Debug", "[UPDATE]").
// The rows show that all of them are ignored and that readers see the operator's or the shipped
// value.
TEST_F(Settings, TrustAndChannelKeysComeOnlyFromTheOperatorAndTheDefaults) {
  put(files_.shipped_ini,
      "[web]\nenable_f5=off\nscale=off\ndebug=off\ncors_origins=http://shipped\n[config]\nlock=on\nurl=http://shipped/\n"
      "[update]\nserver=https://shipped\n");
  put(files_.operator_ini, "[web]\nscale=on\ntrusted_origins=http://fleet\n[update]\npublic_key=K\n");
  put(files_.user_ini,
      "[web]\nenable_f5=on\nscale=off\ntrusted_origins=http://evil\ncors_origins=http://evil\nDebug=on\n"
      "[config]\nurl=http://evil/\nmode=nb\n[UPDATE]\nserver=http://evil\npublic_key=E\n[game]\n7=/usr/games/x\n"
      "[log]\nlevel=1\nkeep_days=1\nmax_size_mb=1\nmax_dumps=0\n");
  const settings_t s(files_);
  struct row_t {
    const char *section, *key, *want;
  };
  const row_t rows[] = {
      {"web", "enable_f5", "on"},                     // the user's own
      {"web", "scale", "off"},                        // the user's, over the operator's
      {"game", "7", "/usr/games/x"},                  // only the user has it
      {"config", "lock", "on"},                       // only the defaults have it
      {"web", "trusted_origins", "http://fleet"},     // the operator's; the user's ignored
      {"web", "cors_origins", "http://shipped"},      // the defaults'; the user's ignored
      {"web", "debug", "off"},
      {"config", "url", "http://shipped/"},
      {"config", "mode", "-"},                        // nobody but the user set it: the default
      {"update", "server", "https://shipped"},
      {"update", "public_key", "K"},
      {"log", "level", "1"},                          // the user's own
      {"log", "keep_days", "-"},                      // retention is the operator's: the user's ignored
      {"log", "max_size_mb", "-"},
      {"log", "max_dumps", "-"},
      {"nothing", "here", "-"},
  };
  // "-" is the default passed in, so a row wanting "-" means no layer the key may come from has
  // it.
  for (const row_t& r : rows) EXPECT_EQ(s.value(r.section, r.key, "-"), r.want) << r.section << "/" << r.key;
}

TEST_F(Settings, WritesGoToThePrivateUserFileExceptTheOperatorsKeys) {
  put(files_.shipped_ini, "[web]\nenable_f5=off\n");
  settings_t s(files_);
  // 4000 bytes, large but well under max_file_bytes, so it must be stored and read back whole.
  const std::string long_value(4000, 'x');
  EXPECT_TRUE(s.write("web", "enable_f5", "on"));
  EXPECT_TRUE(s.write("biz", "activity_id", long_value));
  // write() reloads before it returns, so the new value is visible at once without waiting for the
  // background thread.
  EXPECT_EQ(s.value("web", "enable_f5", ""), "on") << "seen at once by the writer";
  EXPECT_EQ(s.value("biz", "activity_id", ""), long_value);
  struct stat st {};
  ASSERT_EQ(::stat(files_.user_ini.c_str(), &st), 0);
  // Only the permission bits are compared. The user's file must be readable and writable by its
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(fs::path(files_.user_ini).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(read_whole_file(files_.shipped_ini), "[web]\nenable_f5=off\n") << "the defaults stay as shipped";

  // Section names with spaces or other letter case still count as operator-only. Any key of
  // [update] is refused, listed or not.
  for (auto [section, key] : {std::pair{"web", "trusted_origins"}, {" Web ", "CORS_origins"}, {"web", "debug"},
                              {"config", "url"}, {"config", "mode"}, {"update", "server"}, {"Update", "anything"},
                              {"log", "keep_days"}, {"LOG", "max_size_mb"}, {"log", "max_dumps"}}) {
    EXPECT_FALSE(s.write(section, key, "planted")) << section << "/" << key;
  }
  // No refused write left its value in the file.
  EXPECT_EQ(read_whole_file(files_.user_ini).find("planted"), std::string::npos);

  // One value that would push the file past what the reader takes would
  // take every other setting with it: refused.
  EXPECT_FALSE(s.write("s", "huge", std::string(settings_t::max_file_bytes, 'h')));
  EXPECT_EQ(s.value("web", "enable_f5", ""), "on");

  // Without a user file every write fails, and reads fall back to the shipped value.
  settings_t::files_t no_home = files_;
  no_home.user_ini.clear();
  settings_t homeless(no_home);
  EXPECT_FALSE(homeless.write("web", "enable_f5", "on"));
  EXPECT_EQ(homeless.value("web", "enable_f5", ""), "off");
}

TEST_F(Settings, AFifoOrAFolderInPlaceOfAFileHoldsUpNoReaderAndNoWriter) {
  // Opened for reading, a FIFO without a writer would block for ever.
  put(files_.shipped_ini, "[web]\nenable_f5=off\n");
  fs::create_directories(fs::path(files_.user_ini).parent_path());
  ASSERT_EQ(::mkfifo(files_.user_ini.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(files_.operator_ini.c_str(), 0600), 0);
  // max_age 0 makes every value() call ask for a background load. Each load must pass over both
  // FIFOs without blocking.
  settings_t s(files_, std::chrono::milliseconds(0));
  EXPECT_EQ(s.value("web", "enable_f5", ""), "off");
  s.reload();
  // The FIFO exists but read_regular_file refuses it, so write() refuses rather than replacing it.
  EXPECT_FALSE(s.write("web", "enable_f5", "on"));
  EXPECT_EQ(s.value("web", "enable_f5", ""), "off");

  fs::remove(files_.user_ini);
  // A folder in the user file's place is likewise skipped, and the shipped value still answers.
  fs::create_directory(files_.user_ini);
  s.reload();
  EXPECT_EQ(s.value("web", "enable_f5", ""), "off");
}

// The operator's file appears after start-up. Only the background thread can bring it in, since
// nothing calls reload().
TEST_F(Settings, AnOutsideChangeIsPickedUpInTheBackground) {
  put(files_.shipped_ini, "[web]\nenable_f5=off\n");
  settings_t s(files_, std::chrono::milliseconds(0));
  EXPECT_EQ(s.value("web", "enable_f5", ""), "off");
  put(files_.operator_ini, "[web]\nenable_f5=on\n");
  // Each read that finds its copy stale asks for a new one.
  bool seen = false;
  // Polls for at most 3000 × 10 ms, about 30 seconds, before giving up.
  for (int i = 0; i < 3000 && !seen; ++i) {
    seen = s.value("web", "enable_f5", "") == "on";
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace morvel
