#include "tools/publish/publish.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "common/config/whole_file.h"
#include "common/http/testing/test_ca.h"
#include "common/sign/signature.h"
#include "common/testing/files.h"
#include "updater/manifest_trust.h"

namespace morvel::publish {
namespace {

namespace fs = std::filesystem;

using morvel::testing::write_file;

class PublishTest : public ::testing::Test {
 protected:
  // Declared before folder_ and web_, so it is constructed first and their initializers can call
  // dir_.path().
  http::testing::temp_dir_t dir_;
  fs::path folder_ = dir_.path() / "inst";
  fs::path web_ = dir_.path() / "web";
  options_t options() const {
    options_t o;
    o.folder = folder_;
    o.out_dir = web_;
    o.base_url = "https://up.test/";
    // A name that is neither update.xml nor nblatest.xml, so the purpose defaults to "client".
    o.manifest = "m.xml";
    return o;
  }
};

TEST_F(PublishTest, AnInstallationsOwnDataIsLeftOutUnlessAskedFor) {
  // Each file holds its own path as content; html/config/page.js keeps a private folder's name
  // below the root, and html/a.js.~copy.~tmp ends in .~tmp below the root.
  for (const char* f : {"orbin_cli", "html/index.html", "html/config/page.js", "config/config.ini", "log/a.log",
                        "Dump/x.dmp", "UpdateTemp/root/a", "orbin_cli.~tmp", "html/a.js.~copy.~tmp"}) {
    write_file(folder_ / f, f);
  }
  const std::string xml = publish_folder(options());
  // The closing quote makes each match a whole entry, so "orbin_cli" is not found as the start of
  // "orbin_cli.~tmp".
  for (const char* in : {"%root%\\orbin_cli\"", "%root%\\html\\index.html\"", "%root%\\html\\config\\page.js\""}) {
    EXPECT_NE(xml.find(in), std::string::npos) << in;
  }
  // These names must appear nowhere in the text, neither in an entry nor in a URL.
  for (const char* out : {"config.ini", "log", "Dump", "UpdateTemp", ".~tmp"}) {
    EXPECT_EQ(xml.find(out), std::string::npos) << out;
  }
  EXPECT_FALSE(fs::exists(web_ / "files/config/config.ini"));
  options_t all = options();
  all.include_private = true;
  // Republished into the same web root, the private file now gets an entry.
  EXPECT_NE(publish_folder(all).find("%root%\\config\\config.ini"), std::string::npos);
}

TEST_F(PublishTest, SignedPublicationsAreReplacedWholeAndVerifyWithTheKey) {
  // Empty text yields no key set.
  EXPECT_FALSE(sign::parse_public_keys("").has_value());
  const std::string pub = write_key_pair(dir_.path() / "keys");
  struct stat st {};
  ASSERT_EQ(::stat((dir_.path() / "keys" / private_key_file).c_str(), &st), 0);
  // Only the permission bits are compared: owner read and write, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_whole_file(dir_.path() / "keys" / public_key_file), pub + "\n");
  EXPECT_THROW(write_key_pair(dir_.path() / "keys"), std::runtime_error);  // never overwritten
  const auto keys = sign::parse_public_keys(pub);
  ASSERT_TRUE(keys);

  write_file(folder_ / "a.txt", "a");
  options_t o = options();
  o.key_files = {dir_.path() / "keys" / private_key_file};
  // Taken before publishing, so the default expiry must lie between before + 604800 s and the time
  // just after.
  const std::time_t before = std::time(nullptr);
  const std::string first = publish_folder(o);
  EXPECT_NE(first.find("<filelist purpose=\"client\" version=\"1\" expires=\""), std::string::npos) << first;
  EXPECT_NE(first.find(" sha256=\"" + sign::sha256_hex("a") + "\""), std::string::npos) << first;
  // 9 is the length of expires=" so at points at the timestamp's first character, and the next 20
  // characters are read as the timestamp.
  const std::size_t at = first.find("expires=\"") + 9;
  const auto expires = parse_utc(first.substr(at, 20));
  ASSERT_TRUE(expires);
  EXPECT_GE(*expires, before + 7 * 24 * 3600);
  EXPECT_LE(*expires, std::time(nullptr) + 7 * 24 * 3600);
  EXPECT_EQ(read_whole_file(web_ / "m.xml"), first);
  EXPECT_TRUE(sign::verify(*keys, first, read_whole_file(web_ / "m.xml.sig")));

  // A reader holding the old files keeps them whole: new files take their names.
  fs::create_hard_link(web_ / "m.xml", dir_.path() / "held.xml");
  fs::create_hard_link(web_ / "m.xml.sig", dir_.path() / "held.sig");
  write_file(folder_ / "b.txt", "b");
  const std::string second = publish_folder(o);
  EXPECT_NE(second.find(" version=\"2\""), std::string::npos);  // raised by itself
  // The hard link still reads the first text, so m.xml was replaced by a rename rather than
  // rewritten in place.
  EXPECT_EQ(read_whole_file(dir_.path() / "held.xml"), first);
  // The old signature file, held the same way, still verifies the first manifest.
  EXPECT_TRUE(sign::verify(*keys, first, read_whole_file(dir_.path() / "held.sig")));
  EXPECT_TRUE(sign::verify(*keys, second, read_whole_file(web_ / "m.xml.sig")));
  o.version = 40;
  // An explicit version is used as given, here 40 after 2.
  EXPECT_NE(publish_folder(o).find(" version=\"40\""), std::string::npos);

  options_t bad = options();
  write_file(dir_.path() / "bad.key", "not a key");
  bad.key_files = {dir_.path() / "bad.key"};
  // A fresh manifest name, so the check below cannot be fooled by an earlier m.xml.
  bad.manifest = "other.xml";
  EXPECT_THROW(publish_folder(bad), std::runtime_error);
  // The bad key raises before any manifest is written.
  EXPECT_FALSE(fs::exists(web_ / "other.xml"));
}

// Every file once at an address named by its content, never overwritten: a
// reader of an older manifest (or a cache holding one) still finds its files.
TEST_F(PublishTest, FilesLiveAtContentAddressesThatNoPublishOverwrites) {
  write_file(folder_ / "html/index.html", "page v1");
  write_file(folder_ / "same.txt", "same");
  const std::string first = publish_folder(options());
  // Only the file name follows the digest: html/ is not part of the address.
  const fs::path v1 = web_ / "files" / sign::sha256_hex("page v1") / "index.html";
  EXPECT_EQ(read_whole_file(v1), "page v1");
  // base_url's trailing slash is not doubled when files/ is appended.
  EXPECT_NE(first.find("url=\"https://up.test/files/" + sign::sha256_hex("page v1") + "/index.html\""),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("sha256=\"" + sign::sha256_hex("same") + "\""), std::string::npos);
  // Recorded so that a later publish that relinked or replaced v1 would change the count.
  const auto v1_links = fs::hard_link_count(v1);

  write_file(folder_ / "html/index.html", "page v2");
  const std::string second = publish_folder(options());
  EXPECT_EQ(read_whole_file(v1), "page v1");  // the old release's file stays as it was
  EXPECT_EQ(fs::hard_link_count(v1), v1_links);
  EXPECT_EQ(read_whole_file(web_ / "files" / sign::sha256_hex("page v2") / "index.html"), "page v2");
  // An unchanged file keeps its one address.
  const std::string same = "files/" + sign::sha256_hex("same") + "/same.txt";
  EXPECT_NE(first.find(same), std::string::npos);
  EXPECT_NE(second.find(same), std::string::npos);
  // No leftover file whose name contains .part- may remain anywhere under the web root.
  for (const auto& e : fs::recursive_directory_iterator(web_)) {
    EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << e.path();
  }
}

// Two keys side by side, then the renewal of a published release.
TEST_F(PublishTest, SeveralKeysSignSideBySideAndResignRenewsOnlyExpiryAndShare) {
  const std::string old_pub = write_key_pair(dir_.path() / "old");
  const std::string new_pub = write_key_pair(dir_.path() / "new");
  write_file(folder_ / "a.txt", "a");
  options_t o = options();
  // The file name update.xml makes the purpose "self".
  o.manifest = "update/orbin/clients/update.xml";
  o.key_files = {dir_.path() / "old" / private_key_file, dir_.path() / "new" / private_key_file};
  o.expires = std::time(nullptr) + 60;
  o.rollout = 10;
  const std::string text = publish_folder(o);
  EXPECT_NE(text.find("purpose=\"self\""), std::string::npos) << text;
  EXPECT_NE(text.find("rollout=\"10\""), std::string::npos) << text;
  // One .sig file holds both keys' lines, and each key alone verifies it.
  const std::string sig = read_whole_file(web_ / (o.manifest + ".sig"));
  EXPECT_TRUE(sign::verify(*sign::parse_public_keys(old_pub), text, sig));
  EXPECT_TRUE(sign::verify(*sign::parse_public_keys(new_pub), text, sig));
  const std::string old_file = read_whole_file(web_ / "files" / sign::sha256_hex("a") / "a.txt");

  resign_options_t r;
  r.out_dir = web_;
  r.manifest = o.manifest;
  // Only the new key signs again, so the old key must fail on the renewed file below.
  r.key_files = {dir_.path() / "new" / private_key_file};
  r.expires = std::time(nullptr) + 30 * 24 * 3600;
  r.rollout = 50;
  const std::string renewed = resign_manifest(r);
  EXPECT_EQ(read_whole_file(web_ / o.manifest), renewed);
  EXPECT_NE(renewed.find("expires=\"" + format_utc(*r.expires) + "\""), std::string::npos) << renewed;
  EXPECT_NE(renewed.find("rollout=\"50\""), std::string::npos) << renewed;
  // Everything but the expiry and the share is as it was.
  std::string back = renewed;
  // 20 characters of timestamp and the 12 of rollout="50" are swapped back; the result equals the
  // original text, so version, purpose and file entries are unchanged.
  back.replace(back.find(format_utc(*r.expires)), 20, format_utc(*o.expires));
  back.replace(back.find("rollout=\"50\""), 12, "rollout=\"10\"");
  EXPECT_EQ(back, text);
  const std::string new_sig = read_whole_file(web_ / (o.manifest + ".sig"));
  EXPECT_TRUE(sign::verify(*sign::parse_public_keys(new_pub), renewed, new_sig));
  EXPECT_FALSE(sign::verify(*sign::parse_public_keys(old_pub), renewed, new_sig));
  // Renewing leaves the content-addressed copies untouched.
  EXPECT_EQ(read_whole_file(web_ / "files" / sign::sha256_hex("a") / "a.txt"), old_file);

  // For updaters that read one signature a file: one line, whole, by one key.
  r.single_signature = true;
  const std::string single = resign_manifest(r);
  // The file is exactly one base64 signature of the renewed text by the single key, plus a
  // newline.
  EXPECT_EQ(read_whole_file(web_ / (o.manifest + ".sig")), sign::sign_base64(read_whole_file(r.key_files[0]), single) + "\n");
  r.key_files.push_back(dir_.path() / "old" / private_key_file);
  // single_signature with two keys raises, and the manifest on disk stays the one signed just
  // before.
  EXPECT_THROW(resign_manifest(r), std::runtime_error);
  EXPECT_EQ(read_whole_file(web_ / o.manifest), single);

  // An unsigned manifest is nothing to renew.
  options_t plain = options();
  // No keys are set, so m.xml is written unsigned.
  publish_folder(plain);
  resign_options_t bad = r;
  bad.manifest = plain.manifest;
  EXPECT_THROW(resign_manifest(bad), std::runtime_error);
}

}  // namespace
}  // namespace morvel::publish
