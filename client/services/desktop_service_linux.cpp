#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "client/services/desktop_service.h"
#include "client/services/reply.h"
#include "common/config/atomic_file.h"
#include "common/sys/process.h"
#include "common/sys/text.h"

namespace morvel {

namespace {

// Every reply of these commands carries its data as JSON text.
std::string text_reply(int code, const std::string& msg, const std::string& data) {
  return make_reply(code, msg, data, true);
}

std::string parse_fail(const char* command, const std::string& param) {
  return text_reply(-1, std::string("morvel::base_api_t::") + command + param, "");
}

// Page text headed for the system: valid UTF-8 without NUL, else nothing.
std::string system_text(const std::string& text) {
  if (text.find('\0') != std::string::npos) return {};
  return to_utf8(text);
}

std::string shell_quoted(const std::string& text) {
  gchar* q = g_shell_quote(text.c_str());
  std::string out = q ? q : "";
  g_free(q);
  return out;
}

struct settings_deleter {
  void operator()(GSettings* s) const { g_object_unref(s); }
};

// Whether the settings backend keeps values beyond this process.
bool keeps_settings(GSettings* settings) {
  GObject* backend = nullptr;
  g_object_get(settings, "backend", &backend, nullptr);
  if (!backend) return false;
  const std::string type = G_OBJECT_TYPE_NAME(backend);
  g_object_unref(backend);
  return type != "GMemorySettingsBackend" && type != "GNullSettingsBackend";
}

// Whether a launcher may be written at file: nothing stands there yet, or an
// earlier launcher does. A page names the place, and the client may run as
// root: a link or any other file there stays untouched. 0 or an errno.
int launcher_place_error(const std::filesystem::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (!S_ISREG(st.st_mode)) return EEXIST;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno;
  char head[4096];
  const ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  if (n < 0) return EIO;
  // The first line that is neither empty nor a comment opens the launcher's group.
  std::string_view text(head, static_cast<std::size_t>(n));
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() != '#') return line == "[Desktop Entry]" ? 0 : EEXIST;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return EEXIST;
}

// Whether path is folder or lies below it (both without links).
bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // the trailing "/" of a folder
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

// The file holding the launcher, written whole and made executable so the
// desktop trusts it; never in or below a closed folder, however the page
// names the place (links, "..", a name with folders in it): a file there
// would be served as a trusted page. 0 or the errno of the failure.
int write_launcher(const std::filesystem::path& asked, const std::string& text,
                   const std::vector<std::string>& closed_folders) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(asked.parent_path(), ec)) return ENOENT;
  // The folder is held open from its check to the write, and named through
  // that hold: a link swapped in on the way meanwhile changes nothing.
  const int dir = ::open(asked.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return ENOENT;
  struct closer_t {
    int fd;
    ~closer_t() { ::close(fd); }
  } const hold{dir};
  const fs::path held = "/proc/self/fd/" + std::to_string(dir);
  const fs::path folder = fs::read_symlink(held, ec);
  if (ec || folder.is_relative()) return ENOENT;
  for (const auto& closed : closed_folders) {
    if (closed.empty()) continue;
    fs::path real = fs::weakly_canonical(closed, ec);
    if (ec) real = fs::absolute(closed, ec).lexically_normal();
    if (is_within(folder, real)) return EACCES;
  }
  const fs::path file = held / asked.filename();
  if (const int taken = launcher_place_error(file); taken != 0) return taken;
  if (!write_file_atomic(file, text)) return errno ? errno : EIO;
  if (::chmod(file.c_str(), 0755) != 0) return errno;
  return 0;
}

}  // namespace

desktop_service_t::desktop_service_t(options_t options) : options_(std::move(options)) {}

std::string desktop_service_t::open_default_browser(const std::string& param) {
  Json::Value root;
  std::string url;
  try {
    if (!parse_json(param, root)) throw std::runtime_error("not JSON");
    url = field_text(root, "url");
  } catch (const std::exception&) {
    return parse_fail("open_default_browser", param);
  }
  const std::string address = system_text(url);
  if (open_with_default_handler(address)) return text_reply(0, "", "");
  if (url.size() > open_url_max_bytes) return text_reply(-1, "url addr too long", "fail");
  // One quoted word: the address reaches the browser exactly as it is.
  if (run_in_default_desktop(fallback_browser, shell_quoted(address), true)) return text_reply(0, "", "fail");
  return text_reply(-1, "open default browser fail", "fail");
}

std::string desktop_service_t::create_desk_shortcut(const std::string& param) {
  Json::Value root;
  std::string dir, name, exc_file_path, exc_params, lnk_desc;
  try {
    if (!parse_json(param, root)) throw std::runtime_error("not JSON");
    dir = field_text(root, "lnk_file_dir");
    name = field_text(root, "lnk_file_name");
    exc_file_path = field_text(root, "exc_file_path");
    exc_params = field_text(root, "exc_params");
    field_text(root, "ico_file");  // part of the call, not used
    lnk_desc = field_text(root, "lnk_desc");
  } catch (const std::exception&) {
    return parse_fail("create_desk_shortcut", param);
  }
  if (dir.empty()) return text_reply(-1, "lnk file dir is empty!", "fail");

  const std::string folder = system_text(dir);
  const std::string file_name = system_text(name);
  int error = EINVAL;
  if (!folder.empty() && !file_name.empty()) {
    const std::filesystem::path file = std::filesystem::path(folder) / file_name;
    const std::string title = std::filesystem::path(file_name).stem().string();
    error = write_launcher(file,
                           desktop_entry_text(title, options_.client_path, system_text(exc_params),
                                              system_text(exc_file_path), system_text(lnk_desc)),
                           options_.closed_folders);
  }
  if (error != 0) {
    return text_reply(-1, "morvel::base_api_t::impl::create_desk_shortcut fail,code=" + std::to_string(error), "");
  }
  return text_reply(0, "fail", "fail");
}

std::string desktop_service_t::create_desk_image(const std::string& param) {
  Json::Value root;
  std::string image_file;
  try {
    if (!parse_json(param, root)) throw std::runtime_error("not JSON");
    image_file = field_text(root, "image_file");
  } catch (const std::exception&) {
    return parse_fail("create_desk_image", param);
  }
  const auto fail = [](int code) {
    return text_reply(-1, "morvel::base_api_t::impl::create_desk_image fail,code=" + std::to_string(code), "");
  };
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, options_.wallpaper_schema.c_str(), TRUE) : nullptr;
  if (!schema) return fail(ENOENT);
  const bool has_dark = g_settings_schema_has_key(schema, "picture-uri-dark");
  const bool complete = g_settings_schema_has_key(schema, "picture-uri") &&
                        g_settings_schema_has_key(schema, "picture-options");
  g_settings_schema_unref(schema);
  if (!complete) return fail(ENOENT);

  const std::string uri = wallpaper_uri(system_text(image_file));
  if (uri.empty()) return fail(EINVAL);
  std::unique_ptr<GSettings, settings_deleter> settings(g_settings_new(options_.wallpaper_schema.c_str()));
  // A backend that keeps settings only inside this process (memory, null)
  // answers every read-back with what we wrote, yet the desktop never sees it.
  if (!keeps_settings(settings.get())) return fail(EIO);
  bool ok = g_settings_set_string(settings.get(), "picture-uri", uri.c_str());
  if (ok && has_dark) ok = g_settings_set_string(settings.get(), "picture-uri-dark", uri.c_str());
  if (ok) ok = g_settings_set_string(settings.get(), "picture-options", "stretched");
  if (!ok) return fail(EACCES);
  // Read back after the writes were committed (dconf drops a write its
  // service refused), through a settings object of its own.
  g_settings_sync();
  std::unique_ptr<GSettings, settings_deleter> fresh(g_settings_new(options_.wallpaper_schema.c_str()));
  gchar* back = g_settings_get_string(fresh.get(), "picture-uri");
  const bool same = back && uri == back;
  g_free(back);
  if (!same) return fail(EIO);
  return text_reply(0, "fail", "fail");
}

std::string desktop_service_t::download_file(const std::string& param) {
  Json::Value root;
  try {
    if (!parse_json(param, root)) throw std::runtime_error("not JSON");
    // Read and kept for the call's shape; nothing is downloaded.
    field_text(root, "url");
    field_text(root, "sub_dir");
    field_text(root, "file_name");
  } catch (const std::exception&) {
    return parse_fail("download_file", param);
  }
  return text_reply(0, "", "");
}

std::string wallpaper_uri(const std::string& path) {
  if (path.empty() || path.front() != '/') return {};
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

}  // namespace morvel
