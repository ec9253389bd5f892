// Desktop integration against a private desktop: the default handlers come
// from a temporary data and config folder, the fallback browser and the
// handler are argv recorders, and GSettings writes a private keyfile. No real
// browser opens and the machine's wallpaper stays as it is.
#include "client/services/desktop_service.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "client/services/testing/page_client.h"
#include "client/services/testing/recorder.h"

namespace morvel {
namespace {

using namespace morvel::testing;
using namespace std::string_literals;

// Set up before GIO reads anything (main below).
fs::path g_root;
// Tests the desktop service's browser opening, launcher writing and wallpaper setting, either
// through a page client or through a desktop_service_t built directly. main fills g_root,
// g_records and g_bin before any test runs: it puts argv recorders first on PATH and points the
// XDG and GSettings variables at private folders, so every program a call starts leaves a record
// file under g_records. The fixture empties g_records for each test, and a test that starts a
// recorder stops it with end_all. The same binary also runs as a child with --set-wallpaper, so
// one test can try a second GSettings backend.
fs::path g_records;
fs::path g_bin;

// The reply expected from open_default_browser and download_file on success: code 0 with an empty
// JSON string as data.
const std::string ok_text = R"({"code":0,"data":"\"\"","msg":""})";

class desktop : public ::testing::Test {
 protected:
  // client_ is declared after dir_, so dir_ already exists when options() derives install_dir from
  // it. The body then deletes records left by earlier tests.
  desktop() : client_(options()) {
    for (const auto& e : fs::directory_iterator(g_records)) fs::remove(e.path());
  }
  base_api_t::options_t options() {
    base_api_t::options_t o;
    // The installation beside the folders the launchers go to.
    fs::create_directories(install_dir());
    // The installation folder, with a trailing slash. The launcher tests below must never write
    // into it.
    o.base_dir = install_dir().string() + "/";
    // Stubbed so that it returns false whatever value it is given.
    o.exit_windows = [](std::uint32_t) { return false; };
    return o;
  }
  // Builds the one-key object {"url": url} that open_default_browser takes.
  static std::string url_param(const std::string& url) {
    Json::Value p(Json::objectValue);
    p["url"] = url;
    return write_compact(p);
  }
  fs::path install_dir() const { return dir_.path() / "install"; }
  temp_dir_t dir_{"desk"};
  page_client_t client_;
};

TEST_F(desktop, open_default_browser_uses_the_desktops_handler) {
  // A space, quotes, an ampersand and a fragment in the address: any splitting or shell quoting on
  // the way to the handler would show in its argv.
  const std::string url = "http://127.0.0.1:9/a b?x=1&y='q'\"#f";
  EXPECT_EQ(client_.call("open_default_browser", url_param(url)), ok_text);
  const auto rec = wait_record(g_records / "url_handler.args");
  ASSERT_TRUE(rec);
  // Exactly the program and one argument, so the whole address arrived as the single %u value.
  ASSERT_EQ(rec->argv.size(), 2u);
  // Only the part before the space is compared, so the check holds whether or not the space
  // arrives escaped.
  EXPECT_NE(rec->argv[1].find("127.0.0.1:9/a"), std::string::npos) << rec->argv[1];
  // The handler inherits the test's environment, shown by ARGV_RECORD_DIR, but not GDK_SCALE,
  // which was set only as the client's own.
  EXPECT_EQ(rec->env_value("ARGV_RECORD_DIR"), g_records.string());
  EXPECT_FALSE(rec->env_value("GDK_SCALE")) << *rec->env_value("GDK_SCALE");
  // With a default handler present, the fallback browser is never started.
  EXPECT_FALSE(fs::exists(g_records / "x-www-browser.args"));
  end_all("url_handler", g_bin);
}

// The nohandler-orbin scheme has no entry in mimeapps.list, so the fallback x-www-browser is used.
TEST_F(desktop, without_a_handler_the_fallback_browser_gets_addresses_up_to_4096_bytes) {
  const std::string head = "nohandler-orbin://host/";
  // 23 bytes of head + 4068 'a's + a five-byte tail of space, dollar, x and two quotes = 4096.
  const std::string fit = head + std::string(4096 - head.size() - 5, 'a') + " $x'\"";
  ASSERT_EQ(fit.size(), 4096u);
  EXPECT_EQ(client_.call("open_default_browser", url_param(fit)), R"({"code":0,"data":"\"fail\"","msg":""})");
  const auto rec = wait_record(g_records / "x-www-browser.args");
  ASSERT_TRUE(rec);
  // The fallback receives the address as one argument, byte for byte, with no shell splitting.
  EXPECT_EQ(rec->argv, (std::vector<std::string>{"x-www-browser", fit}));
  EXPECT_FALSE(rec->env_value("GDK_SCALE"));
  end_all("x-www-browser", g_bin);

  // Cleared, so the absence check at the end covers only the next two calls.
  fs::remove(g_records / "x-www-browser.args");
  // One byte past 4096 is refused with its own message.
  EXPECT_EQ(client_.call("open_default_browser", url_param(fit + "b")),
            R"({"code":-1,"data":"\"fail\"","msg":"url addr too long"})");

  // No fallback browser either.
  const std::string path = ::getenv("PATH");
  ::setenv("PATH", "/nonexistent", 1);
  // With PATH pointing nowhere, x-www-browser cannot be found.
  EXPECT_EQ(client_.call("open_default_browser", url_param(head)),
            R"({"code":-1,"data":"\"fail\"","msg":"open default browser fail"})");
  ::setenv("PATH", path.c_str(), 1);
  // Neither the too-long address nor the call without PATH started the fallback.
  EXPECT_FALSE(fs::exists(g_records / "x-www-browser.args"));
}

TEST_F(desktop, a_launcher_runs_the_client_with_command_and_exactly_the_parameters) {
  // The recorder's path becomes the program in each launcher's Exec line, so a launch records the
  // argv the client would get.
  const fs::path client = install_recorder(g_bin, "client_probe");
  desktop_service_t service({client.string(), wallpaper_schema, {}});
  // A space in the folder name must not stop the launcher from being written.
  const fs::path folder = dir_.path() / "Desk top";
  fs::create_directories(folder);
  // Each case gives the raw parameter text, the arguments expected after "command", and a
  // description. The cases cover double quotes, shell syntax, Exec field codes, a backslash, an
  // embedded newline, and an unmatched quote that leaves the whole text as one argument.
  struct case_t {
    std::string params;
    std::vector<std::string> args;
    std::string desc;
  } cases[] = {
      {"gid=12", {"gid=12"}, "Play"},
      {"a \"b c\" $(id) `id` %f %u \\x", {"a", "b c", "$(id)", "`id`", "%f", "%u", "x"}, ""},
      {"x\nExec=/bin/false", {"x", "Exec=/bin/false"}, "line\nExec=/bin/false"},
      {"broken 'quote", {"broken 'quote"}, "desc"},
  };
  // Every round writes the same Game.lnk, so each round after the first also overwrites the
  // launcher from the round before.
  for (const auto& c : cases) {
    Json::Value p(Json::objectValue);
    p["lnk_file_dir"] = folder.string();
    p["lnk_file_name"] = "Game.lnk";
    p["exc_file_path"] = "/usr/share/icons/game.png";
    p["exc_params"] = c.params;
    p["ico_file"] = "unused";
    p["lnk_desc"] = c.desc;
    EXPECT_EQ(service.create_desk_shortcut(write_compact(p)), R"({"code":0,"data":"\"fail\"","msg":"fail"})");
    const fs::path file = folder / "Game.lnk";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The owner-execute bit must be set on the launcher.
    EXPECT_TRUE(st.st_mode & S_IXUSR);

    GKeyFile* kf = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(kf, file.c_str(), G_KEY_FILE_NONE, nullptr));
    gchar** keys = g_key_file_get_keys(kf, "Desktop Entry", nullptr, nullptr);
    std::vector<std::string> names;
    for (gchar** k = keys; k && *k; ++k) names.push_back(*k);
    g_strfreev(keys);
    // Exactly one Exec key: a newline in the parameters or the description did not add a second.
    EXPECT_EQ(std::count(names.begin(), names.end(), "Exec"), 1);
    gchar* icon = g_key_file_get_string(kf, "Desktop Entry", "Icon", nullptr);
    // Icon is taken from exc_file_path; the ico_file value is not used.
    EXPECT_STREQ(icon, "/usr/share/icons/game.png");
    g_free(icon);
    gchar* comment = g_key_file_get_string(kf, "Desktop Entry", "Comment", nullptr);
    // A missing Comment counts as empty, which the case with an empty description expects. The
    // description with a newline must read back whole.
    EXPECT_EQ(comment ? std::string(comment) : std::string(), c.desc);
    g_free(comment);
    g_key_file_free(kf);

    // Started the way a desktop starts it.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
    ASSERT_TRUE(info) << c.params;
    // Removed, so wait_record can only see this round's launch.
    fs::remove(g_records / "client_probe.args");
    ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, nullptr));
    g_object_unref(info);
    const auto rec = wait_record(g_records / "client_probe.args");
    ASSERT_TRUE(rec);
    // The client always gets the word command first, then the split parameters.
    std::vector<std::string> want{"command"};
    want.insert(want.end(), c.args.begin(), c.args.end());
    ASSERT_GE(rec->argv.size(), 1u);
    // argv[0] is left out of the comparison.
    EXPECT_EQ(std::vector<std::string>(rec->argv.begin() + 1, rec->argv.end()), want) << c.params;
    end_all("client_probe", g_bin);
  }
}

TEST_F(desktop, launcher_failures) {
  const auto param = [](const std::string& dir, const std::string& name) {
    Json::Value p(Json::objectValue);
    p["lnk_file_dir"] = dir;
    p["lnk_file_name"] = name;
    return write_compact(p);
  };
  // An empty folder is rejected by an early check with its own message.
  EXPECT_EQ(client_.call("create_desk_shortcut", param("", "a.lnk")),
            R"({"code":-1,"data":"\"fail\"","msg":"lnk file dir is empty!"})");
  // A missing folder gives code 2 (ENOENT).
  EXPECT_EQ(client_.call("create_desk_shortcut", param((dir_.path() / "missing").string(), "a.lnk")),
            R"({"code":-1,"data":"\"\"","msg":"morvel::base_api_t::impl::create_desk_shortcut fail,code=2"})");
  // An empty file name gives code 22 (EINVAL).
  EXPECT_EQ(client_.call("create_desk_shortcut", param(dir_.str(), "")),
            R"({"code":-1,"data":"\"\"","msg":"morvel::base_api_t::impl::create_desk_shortcut fail,code=22"})");
  // Unparsable JSON: the message is the method name followed by the raw input.
  EXPECT_EQ(client_.call("create_desk_shortcut", "{bad"),
            R"({"code":-1,"data":"\"\"","msg":"morvel::base_api_t::create_desk_shortcut{bad"})");
}

// A page names the launcher's place and the client may run as root: only an
// earlier launcher is ever replaced, and a link there is not followed.
TEST_F(desktop, launcher_replaces_only_a_launcher) {
  const auto param = [this](const std::string& name) {
    Json::Value p(Json::objectValue);
    p["lnk_file_dir"] = dir_.str();
    p["lnk_file_name"] = name;
    p["exc_params"] = "-x";
    return write_compact(p);
  };
  const std::string ok = R"({"code":0,"data":"\"fail\"","msg":"fail"})";
  const fs::path victim = dir_.path() / "victim.conf";
  // A file that is not a launcher; its content must stay unchanged.
  write_file(victim, "root:x:0:0\n");
  // An earlier launcher, with a comment and a blank line before its group. It is the only target
  // that may be replaced.
  write_file(dir_.path() / "old.desktop", "# made earlier\n\n[Desktop Entry]\nType=Application\nExec=old\n");
  fs::create_symlink(victim, dir_.path() / "link.desktop");
  fs::create_directory(dir_.path() / "folder.desktop");

  // Replaced in place; the new Exec line carries the quoted parameter.
  EXPECT_EQ(client_.call("create_desk_shortcut", param("old.desktop")), ok);
  EXPECT_NE(read_file(dir_.path() / "old.desktop").find("\"-x\""), std::string::npos);
  const struct {
    const char* name;
    int code;
  } refused[] = {{"victim.conf", EEXIST}, {"link.desktop", ELOOP}, {"folder.desktop", EEXIST}};
  for (const auto& r : refused) {
    EXPECT_EQ(client_.call("create_desk_shortcut", param(r.name)),
              R"({"code":-1,"data":"\"\"","msg":"morvel::base_api_t::impl::create_desk_shortcut fail,code=)" +
                  std::to_string(r.code) + "\"}")
        << r.name;
  }
  // All three refused targets are left exactly as they were.
  EXPECT_EQ(read_file(victim), "root:x:0:0\n");
  EXPECT_TRUE(fs::is_symlink(dir_.path() / "link.desktop"));
  EXPECT_TRUE(fs::is_directory(dir_.path() / "folder.desktop"));
}

// The page server serves the installation folder to the views as trusted
// pages: a launcher named "x.html" there would be one, its texts page script.
TEST_F(desktop, a_launcher_is_never_written_into_the_installation) {
  const fs::path html = install_dir() / "html";
  fs::create_directories(html);
  fs::create_directories(dir_.path() / "elsewhere");
  // A link elsewhere that leads into the served pages.
  fs::create_directory_symlink(html, dir_.path() / "pages");
  const auto param = [](const fs::path& folder, const std::string& name) {
    Json::Value p(Json::objectValue);
    p["lnk_file_dir"] = folder.string();
    p["lnk_file_name"] = name;
    p["exc_params"] = "-x";
    p["lnk_desc"] = "<script>ExcuteCpp('run_process', '{}', '')</script>";
    return write_compact(p);
  };
  // Five routes into the installation: the pages folder, the installation root, a linked folder, a
  // path through .., and folders inside the file name. Each must be refused with EACCES.
  const struct {
    const char* how;
    fs::path folder;
    std::string name;
  } refused[] = {
      {"the served pages", html, "x.html"},
      {"the installation itself", install_dir(), "x.html"},
      {"through a link", dir_.path() / "pages", "x.html"},
      {"through ..", dir_.path() / "elsewhere" / ".." / "install" / "html", "x.html"},
      {"folders in the name", dir_.path(), "install/html/x.html"},
  };
  const std::string no =
      R"({"code":-1,"data":"\"\"","msg":"morvel::base_api_t::impl::create_desk_shortcut fail,code=)" +
      std::to_string(EACCES) + "\"}";
  for (const auto& r : refused) EXPECT_EQ(client_.call("create_desk_shortcut", param(r.folder, r.name)), no) << r.how;
  // Nothing reached the pages folder or the installation root.
  EXPECT_TRUE(fs::is_empty(html));
  EXPECT_FALSE(fs::exists(install_dir() / "x.html"));

  // A folder whose name merely begins like the installation's is another folder.
  const fs::path beside = dir_.path() / "install-beside";
  fs::create_directories(beside);
  EXPECT_EQ(client_.call("create_desk_shortcut", param(beside, "x.html")),
            R"({"code":0,"data":"\"fail\"","msg":"fail"})");
  EXPECT_TRUE(fs::exists(beside / "x.html"));
}

// No text of the page adds a line, a key or a group to the launcher.
TEST_F(desktop, launcher_texts_stay_inside_their_values) {
  Json::Value p(Json::objectValue);
  p["lnk_file_dir"] = dir_.str();
  // A newline, a carriage return and a key-like text inside the file name itself.
  p["lnk_file_name"] = "Game\nIcon=name\r.desktop";
  p["exc_file_path"] = "icon\r\nExec=/bin/false\n[Desktop Action x]";
  p["exc_params"] = "a\r\nTerminal=true";
  p["lnk_desc"] = "desc\rName=evil\n\n[Other]\nExec=/bin/false\\";
  ASSERT_EQ(client_.call("create_desk_shortcut", write_compact(p)), R"({"code":0,"data":"\"fail\"","msg":"fail"})");
  GKeyFile* kf = g_key_file_new();
  // The file is found under the name exactly as given, control characters included.
  ASSERT_TRUE(g_key_file_load_from_file(kf, (dir_.path() / p["lnk_file_name"].asString()).c_str(), G_KEY_FILE_NONE,
                                        nullptr));
  gsize groups = 0;
  g_strfreev(g_key_file_get_groups(kf, &groups));
  // Only the Desktop Entry group: the bracketed texts opened no new group.
  EXPECT_EQ(groups, 1u);
  gchar** keys = g_key_file_get_keys(kf, "Desktop Entry", nullptr, nullptr);
  std::vector<std::string> names;
  for (gchar** k = keys; k && *k; ++k) names.push_back(*k);
  g_strfreev(keys);
  // Exactly these keys in this order. Nothing from the texts added a key such as Terminal=true or
  // a second Exec.
  EXPECT_EQ(names, (std::vector<std::string>{"Type", "Version", "Name", "Exec", "Icon", "Comment", "Terminal"}));
  const auto value = [&](const char* key) {
    gchar* v = g_key_file_get_string(kf, "Desktop Entry", key, nullptr);
    std::string out = v ? v : "";
    g_free(v);
    return out;
  };
  // Name is the file name without its .desktop ending, control characters kept inside the value.
  EXPECT_EQ(value("Name"), "Game\nIcon=name\r");
  EXPECT_EQ(value("Icon"), p["exc_file_path"].asString());
  EXPECT_EQ(value("Comment"), p["lnk_desc"].asString());
  // Terminal stays false although the parameters contain Terminal=true.
  EXPECT_EQ(value("Terminal"), "false");
  g_key_file_free(kf);
}

TEST_F(desktop, wallpaper_through_gsettings_and_its_absence) {
  Json::Value p(Json::objectValue);
  // A space in the path checks how the URI is escaped.
  p["image_file"] = "/srv/pictures/bg 1.jpg";
  EXPECT_EQ(client_.call("create_desk_image", write_compact(p)), R"({"code":0,"data":"\"fail\"","msg":"fail"})");
  GSettings* s = g_settings_new(wallpaper_schema);
  gchar* uri = g_settings_get_string(s, "picture-uri");
  gchar* options = g_settings_get_string(s, "picture-options");
  // Made into a file URI with the space escaped as %20.
  EXPECT_STREQ(uri, "file:///srv/pictures/bg%201.jpg");
  EXPECT_STREQ(options, "stretched");
  g_free(uri);
  g_free(options);
  g_object_unref(s);
  // Written into the private keyfile, not the machine's settings.
  EXPECT_NE(read_file(g_root / "config/glib-2.0/settings/keyfile").find("bg%201.jpg"), std::string::npos);

  // A relative path gives EINVAL (22).
  p["image_file"] = "relative.jpg";
  EXPECT_EQ(client_.call("create_desk_image", write_compact(p)),
            R"({"code":-1,"data":"\"\"","msg":"morvel::base_api_t::impl::create_desk_image fail,code=22"})");
  // A schema that is not installed gives ENOENT (2).
  desktop_service_t absent({"", "org.orbin.test.absent", {}});
  EXPECT_EQ(absent.create_desk_image(R"({"image_file":"/x.jpg"})"),
            R"({"code":-1,"data":"\"\"","msg":"morvel::base_api_t::impl::create_desk_image fail,code=2"})");
  EXPECT_EQ(client_.call("create_desk_image", "nope"),
            R"({"code":-1,"data":"\"\"","msg":"morvel::base_api_t::create_desk_imagenope"})");
}

// The reply of create_desk_image in a copy of this program on that settings
// backend (a process chooses its backend once).
std::string wallpaper_on(const std::string& backend) {
  // The parent's environment with only GSETTINGS_BACKEND replaced, since main fixed it to keyfile
  // for this process.
  gchar** env = g_environ_setenv(g_get_environ(), "GSETTINGS_BACKEND", backend.c_str(), TRUE);
  // The child is this same binary; main sees --set-wallpaper and prints the reply.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  gchar* argv[] = {const_cast<gchar*>(self.c_str()), const_cast<gchar*>("--set-wallpaper"),
                   const_cast<gchar*>("/srv/pictures/other.jpg"), nullptr};
  gchar* out = nullptr;
  gint status = -1;
  // stderr is discarded and stdout is the reply. A failed spawn gives an empty string.
  const gboolean ran =
      g_spawn_sync(nullptr, argv, env, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, &out, nullptr, &status, nullptr);
  g_strfreev(env);
  std::string reply = ran && out ? out : "";
  g_free(out);
  return reply;
}

TEST_F(desktop, wallpaper_counts_only_when_the_backend_keeps_it) {
  // The memory backend keeps nothing, so the service reports code 5 (EIO).
  EXPECT_EQ(wallpaper_on("memory"),
            R"({"code":-1,"data":"\"\"","msg":"morvel::base_api_t::impl::create_desk_image fail,code=5"})");
  EXPECT_EQ(wallpaper_on("keyfile"), R"({"code":0,"data":"\"fail\"","msg":"fail"})");
}

TEST_F(desktop, download_file_answers_success_and_writes_nothing) {
  // Counts every entry under the temporary folder before the call.
  const auto before = std::distance(fs::recursive_directory_iterator(dir_.path()), {});
  EXPECT_EQ(client_.call("download_file", R"({"url":"http://127.0.0.1:9/f.bin","sub_dir":"d","file_name":"f.bin"})"),
            ok_text);
  // The same count afterwards: the call wrote no file or folder.
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(dir_.path()), {}), before);
  EXPECT_EQ(client_.call("download_file", "[]x"),
            R"({"code":-1,"data":"\"\"","msg":"morvel::base_api_t::download_file[]x"})");
  // A malformed request to open_default_browser answers with the method name and the raw text.
  EXPECT_EQ(client_.call("open_default_browser", "x"),
            R"({"code":-1,"data":"\"\"","msg":"morvel::base_api_t::open_default_browserx"})");
}

}  // namespace
}  // namespace morvel

int main(int argc, char** argv) {
  using namespace morvel;
  using namespace morvel::testing;
  // Child mode for wallpaper_on: runs before any setup, so it uses the environment the parent
  // passed, then prints one reply and exits.
  if (argc == 3 && std::string(argv[1]) == "--set-wallpaper") {
    Json::Value p(Json::objectValue);
    p["image_file"] = argv[2];
    std::fputs(desktop_service_t({"", wallpaper_schema, {}}).create_desk_image(write_compact(p)).c_str(), stdout);
    return 0;
  }
  // The process id in the name keeps parallel runs apart; remove_all clears leftovers from an
  // earlier run with the same id.
  g_root = fs::temp_directory_path() / ("orbin-desktop-" + std::to_string(::getpid()));
  fs::remove_all(g_root);
  g_records = g_root / "records";
  g_bin = g_root / "bin";
  fs::create_directories(g_records);
  install_recorder(g_bin, "x-www-browser");
  install_recorder(g_bin, "url_handler");
  // A launcher for http whose Exec runs the url_handler recorder with %u.
  write_file(g_root / "data/applications/url-handler.desktop",
             "[Desktop Entry]\nType=Application\nName=Handler\nExec=" + (g_bin / "url_handler").string() +
                 " %u\nMimeType=x-scheme-handler/http;\nNoDisplay=true\n");
  // Makes that launcher the default http handler for this private config.
  write_file(g_root / "config/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/http=url-handler.desktop\n");
  ::setenv("XDG_DATA_HOME", (g_root / "data").c_str(), 1);
  // System launchers are hidden so no installed browser can be chosen; the
  // schemas stay visible through their own folder.
  ::setenv("XDG_DATA_DIRS", (g_root / "nodata").c_str(), 1);
  ::setenv("GSETTINGS_SCHEMA_DIR", "/usr/share/glib-2.0/schemas", 1);
  ::setenv("XDG_CONFIG_HOME", (g_root / "config").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (g_root / "noconfig").c_str(), 1);
  ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
  ::setenv("ARGV_RECORD_DIR", g_records.c_str(), 1);
  // The client's own display scale, which no program it starts may inherit.
  ::unsetenv("GDK_SCALE");
  // GDK_SCALE is absent from the process environment and present only in the client's own, which
  // the GDK_SCALE checks above rely on.
  set_own_environment("GDK_SCALE", "1");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("PATH", (g_bin.string() + ":" + (::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin")).c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  // The temporary tree is removed whatever the tests' result; rc still carries that result.
  fs::remove_all(g_root);
  return rc;
}
