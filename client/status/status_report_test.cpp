#include "client/status/status_report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "common/sign/signature.h"
#include "common/testing/files.h"
#include "updater/last_run.h"
#include "updater/manifest_trust.h"

namespace morvel::status {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

std::vector<std::string> values(const std::vector<status_line_t>& lines, const std::string& key) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    if (l.key == key) out.push_back(l.value);
  }
  return out;
}

std::string value(const std::vector<status_line_t>& lines, const std::string& key) {
  const auto all = values(lines, key);
  return all.size() == 1 ? all.front() : "<" + std::to_string(all.size()) + " lines>";
}

status_probes_t fake_probes() {
  return {[](const std::string& path) { return "checked " + path; }, [] { return std::string("sandbox fine"); }};
}

class StatusReport : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("status_report_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    dir_ = (root_ / "inst").string() + "/";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
  std::string dir_;
};

TEST_F(StatusReport, PortableFolder) {
  const auto keys = sign::generate_key_pair();
  write_file(dir_ + "config/config.ini",
             "[update]\nserver=https://a.example, https://b.example/\n[user]\npassword=hunter2\n"
             "[web]\nnote=bell\x1b]0;x\x07\n");
  write_file(dir_ + "config/update.ini", "[update]\npublic_key=" + keys.public_base64 + "\n");
  write_file(dir_ + "config/update.state", "7 https://a.example/update/orbin/clients/latest.xml\ngarbage\n");
  ASSERT_TRUE(record_last_run(dir_ + "config/", {*parse_utc("2026-12-01T10:00:00Z"), false, false, 1, 3}));
  write_file(dir_ + "log/orbin_cli-20261201.log", std::string(1000, 'x'));
  write_file(dir_ + "log/updator-20261201.log", std::string(24, 'y'));
  write_file(dir_ + "Dump/a.dmp", "z");
  fs::create_symlink("/etc/passwd", dir_ + "log/link.log");  // not counted

  const auto lines = gather_status(current_places(make_layout(install_kind_t::portable, dir_, {})), fake_probes());
  EXPECT_EQ(value(lines, "installation.kind"), "portable");
  EXPECT_EQ(value(lines, "installation.folder"), dir_);
  EXPECT_EQ(value(lines, "version.update"), "not installed");
  EXPECT_EQ(value(lines, "version.orbin_capture"), "not installed");
  EXPECT_TRUE(values(lines, "version.update_service").empty());
  EXPECT_EQ(values(lines, "update.server"), (std::vector<std::string>{"https://a.example", "https://b.example"}));
  EXPECT_EQ(value(lines, "update.manifest"), "https://a.example/update/orbin/clients/latest.xml");
  sign::sha256_t sum;
  const std::string raw = *sign::from_base64(keys.public_base64);
  sum.update(raw.data(), raw.size());
  EXPECT_EQ(value(lines, "update.key"), "SHA256:" + sum.final_hex());
  EXPECT_EQ(value(lines, "update.signing"), "required (config/update.ini)");
  EXPECT_EQ(value(lines, "update.last_run"), "2026-12-01T10:00:00Z failed, 1 of 3 files");
  EXPECT_EQ(value(lines, "update.accepted"), "7 https://a.example/update/orbin/clients/latest.xml");
  EXPECT_EQ(value(lines, "capture"), "checked " + dir_ + "orbin_capture");
  EXPECT_EQ(value(lines, "sandbox"), "sandbox fine");
  EXPECT_EQ(value(lines, "folder.log"), dir_ + "log/ (2 files, 1024 bytes)");
  EXPECT_EQ(value(lines, "folder.dumps"), dir_ + "Dump/ (1 files, 1 bytes)");
  EXPECT_TRUE(values(lines, "folder.service_log").empty());

  const auto settings = values(lines, "setting");
  EXPECT_EQ(settings.size(), 4u);
  EXPECT_EQ(settings[0], "config.ini [update] server=https://a.example, https://b.example/ (installation " + dir_ +
                             "config/config.ini)");
  EXPECT_EQ(settings[3], "update.ini [update] public_key=(1 key, see update.key) (installation " + dir_ +
                             "config/update.ini)");

  // One line per fact, no secret, no control character reaching a terminal.
  const std::string text = format_status(lines);
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_EQ(text.find(keys.public_base64), std::string::npos);
  EXPECT_NE(text.find("note=bell?]0;x? (installation"), std::string::npos) << text;
  for (char c : text) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(lines.size()));
}

TEST_F(StatusReport, NothingRecordedAndNoKey) {
  write_file(dir_ + "config/config.ini", "[update]\nserver=https://a.example\n");
  write_file(dir_ + "config/update.ini", "[update]\npublic_key=not-a-key\n");
  auto lines = gather_status(current_places(make_layout(install_kind_t::portable, dir_, {})), {});
  EXPECT_EQ(value(lines, "update.last_run"), "none recorded");
  EXPECT_EQ(value(lines, "update.accepted"), "none");
  EXPECT_EQ(value(lines, "capture"), "not checked");
  EXPECT_EQ(value(lines, "folder.log"), dir_ + "log/ (not made yet)");
  EXPECT_EQ(value(lines, "update.signing").rfind("broken: ", 0), 0u);
  EXPECT_TRUE(values(lines, "update.key").empty());

  write_file(dir_ + "config/update.ini", "");
  write_file(dir_ + "config/update.last", "when: soon\n");
  lines = gather_status(current_places(make_layout(install_kind_t::portable, dir_, {})), {});
  EXPECT_EQ(value(lines, "update.signing"), "unsigned (no [update] public_key in config/update.ini)");
  EXPECT_EQ(value(lines, "update.last_run"), "unreadable record");
}

// A system installation: the user's overlay over the operator's files over
// the shipped ones, the service's state and log apart.
TEST_F(StatusReport, SystemInstallation) {
  const std::string etc = (root_ / "etc").string() + "/";
  const std::string home = (root_ / "home").string();
  write_file(dir_ + "config/config.ini", "[web]\nscale=off\nwnd_pop=off\n");
  write_file(dir_ + "config/update.ini", "[update]\nsite=https://help\n");
  write_file(etc + "config.ini", "[update]\nserver=https://fleet.example\n[web]\nwnd_pop=off\n");
  write_file(etc + "update.ini", "[update]\nsite=https://fleet-help\n");
  write_file(home + "/.config/orbin/config.ini", "[web]\nwnd_pop=on\ndebug=on\n");
  write_file(home + "/.local/state/orbin/log/orbin_cli-20261201.log", "abc");
  user_places_t user;
  user.home = home;
  status_places_t places;
  places.layout = make_layout(install_kind_t::system, dir_, user, etc);
  places.etc_dir = etc;
  places.update_state_dir = (root_ / "state").string() + "/";
  places.service_log_dir = (root_ / "service-log").string() + "/";
  ASSERT_TRUE(record_last_run(places.update_state_dir, {*parse_utc("2026-12-01T10:00:00Z"), true, true, 0, 0}));

  const auto lines = gather_status(places, fake_probes());
  EXPECT_EQ(value(lines, "installation.kind"), "system");
  EXPECT_EQ(value(lines, "version.update_service"), "not installed");
  EXPECT_EQ(value(lines, "update.server"), "https://fleet.example");
  EXPECT_EQ(value(lines, "update.signing"), "unsigned (no [update] public_key in " + etc + "update.ini)");
  EXPECT_EQ(value(lines, "update.last_run"), "2026-12-01T10:00:00Z finished, already up to date");
  EXPECT_EQ(value(lines, "folder.log"), home + "/.local/state/orbin/log/ (1 files, 3 bytes)");
  EXPECT_EQ(value(lines, "folder.service_log"), places.service_log_dir + " (not made yet)");
  const std::vector<std::string> want = {
      "config.ini [web] wnd_pop=on (user " + home + "/.config/orbin/config.ini)",
      "config.ini [update] server=https://fleet.example (operator " + etc + "config.ini)",
      "config.ini [web] scale=off (shipped " + dir_ + "config/config.ini)",
      "update.ini [update] site=https://fleet-help (operator " + etc + "update.ini)",
  };
  EXPECT_EQ(values(lines, "setting"), want);
  EXPECT_EQ(values(lines, "setting.ignored"),
            std::vector<std::string>{"config.ini [web] debug=on (user " + home +
                                     "/.config/orbin/config.ini; not used: only the operator may set it)"});
}

}  // namespace
}  // namespace morvel::status
