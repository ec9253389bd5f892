/*
 * Tests write_collection and tar_gz_writer_t::valid_name against a portable layout under a
 * temporary folder. unpack reads each archive back with zlib and the ustar header layout, so the
 * tests can check names and contents directly. The fixture writes a config that holds a secret,
 * two logs with the older one backdated by two days, and a dump.
 */
#include "client/status/collect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <map>

#include "client/status/tar_gz.h"
#include "common/testing/files.h"

namespace morvel::status {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// name -> content of a tar.gz archive, read with zlib and the ustar rules.
std::map<std::string, std::string> unpack(const std::string& path) {
  std::map<std::string, std::string> out;
  gzFile gz = ::gzopen(path.c_str(), "rb");
  EXPECT_NE(gz, nullptr);
  if (!gz) return out;
  std::string all;
  char buf[65536];
  for (int n; (n = ::gzread(gz, buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
  ::gzclose(gz);
  // Each 512-byte header is followed by its content, padded to whole 512-byte blocks, and an
  // all-zero header ends the walk. A 10-byte file takes one data block, so the next header starts
  // 1024 bytes on.
  for (std::size_t at = 0; at + 512 <= all.size();) {
    const std::string head = all.substr(at, 512);
    if (head == std::string(512, '\0')) break;
    unsigned sum = 0;
    // The checksum counts its own field, bytes 148 to 155, as spaces, and the total is compared
    // with the octal number stored there.
    for (std::size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(head[i]);
    EXPECT_EQ(sum, std::stoul(head.substr(148, 7), nullptr, 8));
    EXPECT_EQ(head.substr(257, 5), "ustar");
    EXPECT_EQ(head[156], '0');
    const std::string name = head.substr(0, head.find('\0'));
    // The size is 11 octal digits at offset 124; type '0' at offset 156 marks a regular file.
    const std::size_t size = std::stoull(head.substr(124, 11), nullptr, 8);
    out[name] = all.substr(at + 512, size);
    at += 512 + (size + 511) / 512 * 512;
  }
  return out;
}

class Collect : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("collect_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    dir_ = (root_ / "inst").string() + "/";
    places_ = current_places(make_layout(install_kind_t::portable, dir_, {}));
    write_file(dir_ + "config/config.ini", "[web]\nwnd_pop=on\n[cloud]\nlogin_password=hunter2\n");
    write_file(dir_ + "log/orbin_cli-20261201.log", "old line\n");
    write_file(dir_ + "log/orbin_cli-20261202.log", "new line\n");
    write_file(dir_ + "Dump/orbin_cli-1.dmp", "signal 11\n");
    fs::last_write_time(dir_ + "log/orbin_cli-20261201.log", fs::file_time_type::clock::now() - std::chrono::hours(48));
    target_ = (root_ / "report.tar.gz").string();
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
  std::string dir_, target_;
  status_places_t places_;
};

TEST_F(Collect, ArchiveHoldsLogsDumpsSettingsAndStatusButNoSecret) {
  // The planted link must not be packed, because files_of stats without following links and
  // read_tail opens with O_NOFOLLOW; no "root:" text may appear anywhere.
  fs::create_symlink("/etc/shadow", dir_ + "log/planted.log");
  ASSERT_EQ(write_collection(target_, places_, "version.orbin_cli: 1\n"), "");
  struct stat st {};
  ASSERT_EQ(::lstat(target_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const auto files = unpack(target_);
  EXPECT_EQ(files.at("orbin-report/status.txt"), "version.orbin_cli: 1\n");
  EXPECT_EQ(files.at("orbin-report/log/orbin_cli-20261201.log"), "old line\n");
  EXPECT_EQ(files.at("orbin-report/log/orbin_cli-20261202.log"), "new line\n");
  EXPECT_EQ(files.at("orbin-report/Dump/orbin_cli-1.dmp"), "signal 11\n");
  const std::string& settings = files.at("orbin-report/settings/config.ini");
  // The settings text gives the section, then the layer's role and file, then the key and its
  // value.
  EXPECT_NE(settings.find("[web]\n; installation " + dir_ + "config/config.ini\nwnd_pop=on\n"), std::string::npos);
  EXPECT_NE(settings.find("; login_password is set (secret, left out)"), std::string::npos);
  EXPECT_TRUE(files.count("orbin-report/settings/update.ini"));
  EXPECT_FALSE(files.count("orbin-report/log/planted.log"));
  EXPECT_FALSE(files.count("orbin-report/left_out.txt"));
  for (const auto& [name, content] : files) {
    EXPECT_EQ(content.find("hunter2"), std::string::npos) << name;
    EXPECT_EQ(content.find("root:"), std::string::npos) << name;
  }
}

TEST_F(Collect, RefusesAnExistingFileOrALinkAtTheTarget) {
  const std::string victim = (root_ / "victim").string();
  write_file(victim, "keep me");
  struct case_t {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"file", [&] { write_file(target_, "keep me"); }},
      {"link to a file", [&] { fs::create_symlink(victim, target_); }},
      {"dangling link", [&] { fs::create_symlink((root_ / "absent").string(), target_); }},
  };
  // Each case plants something at the target. The exclusive no-follow open must fail, leave the
  // link's target unchanged and not create the dangling link's target.
  for (const auto& c : cases) {
    fs::remove(target_);
    c.plant();
    EXPECT_NE(write_collection(target_, places_, "x"), "") << c.what;
    EXPECT_EQ(testing::read_file(victim), "keep me") << c.what;
    EXPECT_FALSE(fs::exists(root_ / "absent")) << c.what;
  }
  fs::remove(target_);
  // A target inside a missing folder fails at the open as well.
  EXPECT_NE(write_collection((root_ / "no-such-folder" / "r.tar.gz").string(), places_, "x"), "");
}

// Newest files first while the budget lasts; each file at most its tail; the
// archive itself, made inside the log folder, is not packed into itself.
TEST_F(Collect, StaysWithinItsLimits) {
  write_file(dir_ + "log/orbin_cli-20261202.log", "0123456789");
  const std::string inside = dir_ + "log/report.tar.gz";
  // With per_file 4 and total 8, the rewritten log, the newest file, gives its last 4 bytes, 6789.
  // The dump comes next and gives " 11\n", which brings taken to 8, so the backdated log finds
  // room 0. If the log and the dump share an mtime, the log still comes first, because log files
  // precede dumps before the stable sort.
  ASSERT_EQ(write_collection(inside, places_, "s", {4, 8}), "");
  const auto files = unpack(inside);
  EXPECT_EQ(files.at("orbin-report/log/orbin_cli-20261202.log"), "6789");
  EXPECT_EQ(files.at("orbin-report/Dump/orbin_cli-1.dmp"), " 11\n");
  const std::string& left = files.at("orbin-report/left_out.txt");
  EXPECT_NE(left.find(dir_ + "log/orbin_cli-20261201.log (over the size limit)"), std::string::npos) << left;
  EXPECT_NE(left.find(dir_ + "log/orbin_cli-20261202.log (only its last 4 bytes)"), std::string::npos) << left;
  // The archive lies in the log folder but is skipped by its device and inode.
  EXPECT_FALSE(files.count("orbin-report/log/report.tar.gz"));
}

TEST(TarName, OnlyRelativeNamesInsideTheArchive) {
  for (const char* good : {"a", "orbin-report/log/x.log", "a/b..c"}) EXPECT_TRUE(tar_gz_writer_t::valid_name(good));
  for (const char* bad : {"", "/etc/passwd", "a/../b", "..", "a//b", "a/", "./a"}) {
    EXPECT_FALSE(tar_gz_writer_t::valid_name(bad)) << bad;
  }
  // The accepted length ends between 99 and 100 characters.
  EXPECT_FALSE(tar_gz_writer_t::valid_name(std::string(100, 'a')));
  EXPECT_TRUE(tar_gz_writer_t::valid_name(std::string(99, 'a')));
}

}  // namespace
}  // namespace morvel::status
