#include "client/app/updater_fetch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "common/sign/signature.h"
#include "common/testing/files.h"

namespace fs = std::filesystem;

namespace morvel::app {
namespace {

using testing::read_file;

TEST(UpdaterFetch, OnlyANonEmptyDownloadReplacesTheUpdater) {
  const fs::path dir = fs::temp_directory_path() / ("app_fetch_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path target = dir / "update";
  std::ofstream(target) << "old";

  EXPECT_EQ(install_fetched_updater(target, [] { return std::string(); }), "empty download");
  EXPECT_EQ(read_file(target), "old");

  const std::string body("\x7f" "ELF\0new", 8);
  EXPECT_EQ(install_fetched_updater(target, [&] { return body; }), "");
  EXPECT_EQ(read_file(target), body);
  EXPECT_EQ(::access(target.c_str(), X_OK), 0);
  EXPECT_FALSE(fs::exists(dir / "update.download"));

  const std::string err = install_fetched_updater(dir / "missing" / "update", [&] { return body; });
  EXPECT_EQ(err.rfind("write file error[", 0), 0u) << err;
  fs::remove_all(dir);
}

TEST(UpdaterFetch, WithAKeyOnlyASignedProgramIsWritten) {
  const fs::path dir = fs::temp_directory_path() / ("app_fetch_sig_" + std::to_string(::getpid()));
  fs::create_directories(dir / "config");
  const fs::path target = dir / "update";
  const std::string folder = dir.string() + "/";
  const sign::key_pair_t key = sign::generate_key_pair();
  const std::string body("\x7f" "ELF\0signed", 11);
  const std::string good = sign::sign_base64(key.private_pem, body) + "\n";

  // No key configured: no check, as before.
  EXPECT_FALSE(updater_signature_check(folder, [] { return std::string(); }));

  std::ofstream(dir / "config/update.ini") << "[update]\npublic_key=" << sign::generate_key_pair().public_base64
                                           << "," << key.public_base64 << "\n";
  const struct {
    const char* what;
    std::string signature;
    std::string error;
  } cases[] = {
      {"no signature", "", "no signature"},
      {"another key's", sign::sign_base64(sign::generate_key_pair().private_pem, body), "bad signature"},
      {"of other bytes", sign::sign_base64(key.private_pem, body + "x"), "bad signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(target) << "old";
    EXPECT_EQ(install_fetched_updater(target, [&] { return body; },
                                      updater_signature_check(folder, [&] { return c.signature; })),
              c.error);
    EXPECT_EQ(read_file(target), "old");
    EXPECT_FALSE(fs::exists(dir / "update.download"));
  }
  EXPECT_EQ(install_fetched_updater(target, [&] { return body; }, updater_signature_check(folder, [&] { return good; })),
            "");
  EXPECT_EQ(read_file(target), body);

  std::ofstream(dir / "config/update.ini") << "[update]\npublic_key=garbage\n";
  std::ofstream(target) << "old";
  EXPECT_EQ(install_fetched_updater(target, [&] { return body; }, updater_signature_check(folder, [&] { return good; })),
            "bad public_key in config/update.ini");
  EXPECT_EQ(read_file(target), "old");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace morvel::app
