/*
 * Checks update_config_t against real files in a temporary folder. The fixture's write() replaces
 * files between calls on the same object, which shows that every value is read when asked for
 * rather than kept. The tests cover the server and netbar defaults, the client path, start_wait's
 * accepted range and the two-layer lookup of a system installation.
 */
#include "updater/update_config.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/http/testing/test_ca.h"

namespace morvel {
namespace {

namespace fs = std::filesystem;

class UpdateConfigTest : public ::testing::Test {
 protected:
  http::testing::temp_dir_t dir_;
  // Ends in '/' as both constructors expect.
  std::string folder_ = dir_.path().string() + "/";
  void write(const std::string& rel, const std::string& text) {
    fs::create_directories((dir_.path() / rel).parent_path());
    // The temporary stream overwrites the whole file and closes at the end of the statement,
    // before the next read.
    std::ofstream(dir_.path() / rel) << text;
  }
};

TEST_F(UpdateConfigTest, ManifestAddressesFollowTheServerAndNetbarMode) {
  update_config_t c(folder_);
  // No server configured: nothing to fetch from.
  EXPECT_EQ(c.client_manifest_url(), "");
  EXPECT_EQ(c.self_manifest_url(), "");
  // The trailing '/' is dropped from the server.
  write("config/config.ini", "[update]\nserver=https://up.test:8443/\n");
  EXPECT_EQ(c.server(), "https://up.test:8443");
  EXPECT_EQ(c.client_manifest_url(), "https://up.test:8443/update/orbin/clients/latest.xml");
  EXPECT_EQ(c.self_manifest_url(), "https://up.test:8443/update/orbin/clients/update.xml");
  // The mode must be exactly nb: another case, a suffix or an empty value all leave netbar mode
  // off.
  for (const char* mode : {"NB", "nb2", ""}) {
    write("config/config.ini", std::string("[update]\nserver=https://up.test\n[config]\nmode=") + mode + "\n");
    EXPECT_FALSE(c.netbar_mode()) << mode;
    EXPECT_EQ(c.client_manifest_url(), "https://up.test/update/orbin/clients/latest.xml") << mode;
  }
  write("config/config.ini", "[update]\nserver=https://up.test\n[config]\nmode=nb\n");
  EXPECT_TRUE(c.netbar_mode());
  EXPECT_EQ(c.client_manifest_url(), "https://up.test/update/orbin/clients/nblatest.xml");
  // A configured url wins in both modes.
  write("config/update.ini", "[update]\nurl=https://other.test/m.xml\nself_url=https://other.test/s.xml\n");
  // config.ini still says mode=nb here, yet the configured url is returned.
  EXPECT_EQ(c.client_manifest_url(), "https://other.test/m.xml");
  EXPECT_EQ(c.self_manifest_url(), "https://other.test/s.xml");
}

TEST_F(UpdateConfigTest, ClientProgramPath) {
  update_config_t c(folder_);
  EXPECT_EQ(c.client_program_path(), folder_ + "orbin_cli");
  // The value here is bin followed by a backslash, and the result still reads bin/client below the
  // folder.
  write("config/update.ini", "[update]\npath=bin\\\nexe=client\n");
  EXPECT_EQ(c.client_program_path(), folder_ + "bin/client");  // relative: below the installation
  // Rewriting update.ini drops exe, so the default name comes back under the absolute path.
  write("config/update.ini", "[update]\npath=/opt/x/\n");
  EXPECT_EQ(c.client_program_path(), "/opt/x/orbin_cli");
  EXPECT_EQ(c.website(), default_website);
}

TEST_F(UpdateConfigTest, StartWaitInWholeSecondsWithinItsRange) {
  const std::string etc = folder_ + "etc/";
  const struct {
    const char* value;
    long seconds;
  } cases[] = {{"", 10}, {"25", 25}, {"0", 0}, {"3600", 3600}, {"3601", 10}, {"-1", 10}, {"2.5", 10}, {"ten", 10}};
  for (const auto& c : cases) {
    write("config/update.ini", std::string("[update]\nstart_wait=") + c.value + "\n");
    EXPECT_EQ(update_config_t(folder_).start_wait().count(), c.seconds) << c.value;
  }
  // In a system installation the operator's file sets it.
  write("etc/update.ini", "[update]\nstart_wait=4\n");
  // The installation's file still holds ten from the last case, so 4 can only come from the etc
  // layer.
  EXPECT_EQ(update_config_t(folder_, etc).start_wait().count(), 4);
}

// A system installation: the operator's folder over the installation's own
// files, key by key, and values of any length.
TEST_F(UpdateConfigTest, OperatorSettingsWinKeyByKeyAndKeepLongValues) {
  const std::string etc = folder_ + "etc/";
  update_config_t c(folder_, etc);
  write("config/config.ini", "[update]\nserver=https://shipped.test\n[config]\nmode=nb\n");
  write("config/update.ini", "[update]\nsite=https://shipped.test/site\npublic_key=shipped\n");
  // Before any etc file exists, every value comes from the installation's files.
  EXPECT_EQ(c.client_manifest_url(), "https://shipped.test/update/orbin/clients/nblatest.xml");
  const std::string keys = std::string(44, 'A') + "," + std::string(44, 'B') + "," + std::string(44, 'C') + "," +
                           std::string(44, 'D') + "," + std::string(44, 'E') + "," + std::string(44, 'F');
  // Six 44-character keys and five commas make 269 characters.
  ASSERT_GT(keys.size(), 255u);
  write("etc/config.ini", "[update]\nserver=https://operator.test\n[config]\nmode=\n");
  write("etc/update.ini", "[update]\npublic_key=" + keys + "\n");
  EXPECT_EQ(c.server(), "https://operator.test");
  EXPECT_FALSE(c.netbar_mode());  // an empty value set by the operator is a value
  EXPECT_EQ(c.client_manifest_url(), "https://operator.test/update/orbin/clients/latest.xml");
  EXPECT_EQ(c.public_keys(), keys);
  EXPECT_EQ(c.website(), "https://shipped.test/site");  // not set by the operator: the shipped one
  EXPECT_EQ(c.update_ini_name(), etc + "update.ini");
  EXPECT_EQ(update_config_t(folder_).update_ini_name(), "config/update.ini");
  // Without the root-owned marker the folder is portable: /etc is not read.
  EXPECT_EQ(update_config_t::of_installation(folder_).update_ini_name(), "config/update.ini");
}

}  // namespace
}  // namespace morvel
