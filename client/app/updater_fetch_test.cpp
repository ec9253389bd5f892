/*
 * Tests the two updater fetch steps against a temporary directory and an in-memory server. The
 * first test checks that an empty download leaves the old file, a good one replaces it as an
 * executable with no temporary left, and a missing directory yields a write error. The second
 * builds signed_server_t, which signs manifests with a fresh key and serves files from a map. It
 * checks that a correctly signed self manifest yields the program and that each tampered server
 * state in its table yields its exact error and no bytes.
 */
#include "client/app/updater_fetch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "common/sign/signature.h"
#include "common/testing/files.h"
#include "updater/manifest_trust.h"

namespace fs = std::filesystem;

namespace morvel::app {
namespace {

using testing::read_file;

TEST(UpdaterFetch, OnlyANonEmptyDownloadReplacesTheUpdater) {
  // The process id keeps parallel test runs from sharing a directory.
  const fs::path dir = fs::temp_directory_path() / ("app_fetch_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path target = dir / "update";
  std::ofstream(target) << "old";

  EXPECT_EQ(install_fetched_updater(target, [] { return std::string(); }), "empty download");
  EXPECT_EQ(read_file(target), "old");

  // The explicit length of 8 keeps the bytes after the embedded NUL, which a plain C string would
  // drop.
  const std::string body("\x7f" "ELF\0new", 8);
  EXPECT_EQ(install_fetched_updater(target, [&] { return body; }), "");
  EXPECT_EQ(read_file(target), body);
  // X_OK confirms the permissions set before the rename.
  EXPECT_EQ(::access(target.c_str(), X_OK), 0);
  EXPECT_FALSE(fs::exists(dir / "update.download"));

  // The parent "missing" does not exist, so the write fails and its error code ends up in the
  // text.
  const std::string err = install_fetched_updater(dir / "missing" / "update", [&] { return body; });
  EXPECT_EQ(err.rfind("write file error[", 0), 0u) << err;
  fs::remove_all(dir);
}

// A server's content by address, and a publisher signing manifests with one key.
struct signed_server_t {
  // Every server gets its own key pair, so the "another key" case can sign with a second freshly
  // made one.
  sign::key_pair_t key = sign::generate_key_pair();
  std::map<std::string, std::string> files;
  std::string manifest_url = "https://up.test/update/orbin/clients/update.xml";

  // Each manifest lists a decoy entry before the updater, so the lookup must choose by name; the
  // program's URL and hash both come from its SHA-256, and it expires an hour after now.
  std::string manifest(const std::string& purpose, std::uint64_t version, const std::string& program,
                       const std::string& name = "%root%\\update") {
    return "<filelist purpose=\"" + purpose + "\" version=\"" + std::to_string(version) + "\" expires=\"" +
           format_utc(std::time(nullptr) + 3600) + "\">\n  <file name=\"%root%\\other\" url=\"https://up.test/o\" sha256=\"" +
           sign::sha256_hex("other") + "\"/>\n  <file name=\"" + name + "\" url=\"https://up.test/files/" +
           sign::sha256_hex(program) + "/update\" sha256=\"" + sign::sha256_hex(program) + "\"/>\n</filelist>\n";
  }
  // Publishes the manifest as update.xml with its signature, and the program at its content address.
  void publish(const std::string& xml, const std::string& program) {
    files[manifest_url] = xml;
    // Served with a trailing newline; the first check expects success, so the signature check
    // accepts it.
    files[manifest_url + ".sig"] = sign::sign_base64(key.private_pem, xml) + "\n";
    files["https://up.test/files/" + sign::sha256_hex(program) + "/update"] = program;
  }
  signed_updater_source_t source(const std::string& state_path) {
    signed_updater_source_t s;
    s.public_keys = key.public_base64;
    s.manifest_url = manifest_url;
    s.state_path = state_path;
    // Captures this, so the source must not outlive the server it came from.
    s.fetch = [this](const std::string& url) {
      const auto it = files.find(url);
      return it == files.end() ? std::string() : it->second;
    };
    return s;
  }
};

TEST(UpdaterFetch, ASignedInstallationTakesTheUpdaterOnlyAsAnEntryOfItsSignedManifest) {
  const fs::path dir = fs::temp_directory_path() / ("app_fetch_sig_" + std::to_string(::getpid()));
  fs::create_directories(dir / "config");
  const std::string state = (dir / "config/update.state").string();
  signed_server_t server;
  const std::string program("\x7f" "ELF\0updater v7", 15);
  server.publish(server.manifest("self", 7, program), program);
  // The updater accepted version 6 of its manifest before.
  ASSERT_TRUE(accepted_versions_t(state).raise(server.manifest_url, 6));

  // Version 7 is newer than the accepted 6, so this fetch succeeds.
  fetched_updater_t got = fetch_signed_updater(server.source(state));
  EXPECT_EQ(got.error, "");
  EXPECT_TRUE(got.program == program);

  // Same length as program: 4 marker bytes, a NUL and 10 characters.
  const std::string old_program("\x7f" "ELF\0updater v5", 15);
  const struct {
    const char* what;
    std::function<void()> serve;
    std::string error;
  } cases[] = {
      {"the client's manifest, validly signed, offered as the updater's",
       [&] { server.publish(server.manifest("client", 7, program), program); }, "manifest refused[purpose[client] is not self]"},
      {"an old updater in an older signed manifest",
       [&] { server.publish(server.manifest("self", 5, old_program), old_program); },
       "manifest refused[version[5] older than accepted[6]]"},
      {"an old updater at the program's address",
       [&] {
         server.publish(server.manifest("self", 7, program), program);
         // The manifest stays valid and names the new program's hash, but the address serves older
         // bytes, so only the SHA-256 check can catch it.
         server.files["https://up.test/files/" + sign::sha256_hex(program) + "/update"] = old_program;
       },
       "sha256 not equal"},
      {"a signed manifest offered as the program itself",
       [&] {
         server.publish(server.manifest("self", 7, program), program);
         // A validly signed file at the program's address is still refused, because its hash is
         // not the entry's.
         server.files["https://up.test/files/" + sign::sha256_hex(program) + "/update"] =
             server.files[server.manifest_url];
       },
       "sha256 not equal"},
      {"a manifest without the updater", [&] { server.publish(server.manifest("self", 7, program, "%root%\\x"), program); },
       "no updater in the manifest"},
      {"no signature",
       [&] {
         server.publish(server.manifest("self", 7, program), program);
         server.files.erase(server.manifest_url + ".sig");
       },
       "no signature"},
      {"signed by another key",
       [&] {
         server.publish(server.manifest("self", 7, program), program);
         server.files[server.manifest_url + ".sig"] =
             sign::sign_base64(sign::generate_key_pair().private_pem, server.files[server.manifest_url]);
       },
       "manifest refused[bad signature]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.serve();
    // The state file is only read, so the accepted version stays 6 for every case.
    got = fetch_signed_updater(server.source(state));
    EXPECT_EQ(got.error, c.error);
    EXPECT_TRUE(got.program.empty());
  }
  signed_updater_source_t bad = server.source(state);
  // Only the keys are broken; the manifest and program are still served correctly.
  bad.public_keys = "garbage";
  EXPECT_EQ(fetch_signed_updater(bad).error, "bad public_key in config/update.ini");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace morvel::app
