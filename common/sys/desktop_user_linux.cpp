/*
 * Finds the user of the active graphical session and prepares a start in that user's name.
 * find_desktop_session asks logind over the system D-Bus first and falls back to the owner of an X
 * display socket. as_desktop_user then resolves that uid with getpwuid_r and getgrouplist and
 * fills the request's uid, gid, groups and a login-like environment from user_environment. When
 * the session's uid equals our effective uid, the request comes back unchanged.
 */
#include <dirent.h>
#include <gio/gio.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "common/sys/desktop_user.h"

namespace morvel {

namespace {

// Bounds each logind D-Bus call so a stalled bus cannot block the caller for long.
constexpr int dbus_timeout_ms = 2000;

bool graphical(const std::string& type) { return type == "x11" || type == "wayland" || type == "mir"; }

// Walks ListSessions in order and stops at the first session that is active, of class "user" and
// graphical; a bus or ListSessions failure yields none, so the X socket fallback runs.
std::optional<desktop_session_t> from_logind() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return std::nullopt;
  }
  std::optional<desktop_session_t> found;
  GVariant* sessions = g_dbus_connection_call_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
      "ListSessions", nullptr, G_VARIANT_TYPE("(a(susso))"), G_DBUS_CALL_FLAGS_NONE, dbus_timeout_ms, nullptr,
      &error);
  if (sessions) {
    GVariantIter* iter = nullptr;
    g_variant_get(sessions, "(a(susso))", &iter);
    const gchar *id, *user, *seat, *path;
    guint32 uid;
    // The "&s" and "&o" formats borrow strings from sessions, so they stay valid only until
    // sessions is released below.
    while (!found && g_variant_iter_next(iter, "(&su&s&s&o)", &id, &uid, &user, &seat, &path)) {
      GVariant* props = g_dbus_connection_call_sync(
          bus, "org.freedesktop.login1", path, "org.freedesktop.DBus.Properties", "GetAll",
          g_variant_new("(s)", "org.freedesktop.login1.Session"), G_VARIANT_TYPE("(a{sv})"),
          G_DBUS_CALL_FLAGS_NONE, dbus_timeout_ms, nullptr, nullptr);
      // A session whose properties cannot be read is skipped; no GError was requested for this
      // call, so none is left to clear.
      if (!props) continue;
      GVariant* dict = g_variant_get_child_value(props, 0);
      gboolean active = FALSE;
      // Missing properties keep these defaults, so a session without Type or Class never matches.
      const gchar *type = "", *klass = "", *display = "";
      g_variant_lookup(dict, "Active", "b", &active);
      g_variant_lookup(dict, "Type", "&s", &type);
      g_variant_lookup(dict, "Class", "&s", &klass);
      g_variant_lookup(dict, "Display", "&s", &display);
      if (active && std::string(klass) == "user" && graphical(type)) {
        // The borrowed display and type strings are copied into std::string here, before dict and
        // props are released.
        found = desktop_session_t{static_cast<uid_t>(uid), display, type};
      }
      g_variant_unref(dict);
      g_variant_unref(props);
    }
    g_variant_iter_free(iter);
    g_variant_unref(sessions);
  }
  g_clear_error(&error);
  g_object_unref(bus);
  return found;
}

// Takes the number after ':' in DISPLAY, dropping any ".screen" part, so ":1.0" gives "1"; a value
// such as "host:0" is ignored. The socket's owner becomes the session uid, with type "x11".
std::optional<desktop_session_t> from_x_socket() {
  const char* env = ::getenv("DISPLAY");
  std::string number;
  if (env && env[0] == ':') {
    number = env + 1;
    number = number.substr(0, number.find('.'));
  }
  if (number.empty()) {
    // No local display named: the lowest-numbered X socket.
    long best = LONG_MAX;
    if (DIR* dir = ::opendir("/tmp/.X11-unix")) {
      while (const dirent* d = ::readdir(dir)) {
        if (d->d_name[0] != 'X') continue;
        char* end = nullptr;
        const long n = std::strtol(d->d_name + 1, &end, 10);
        // Only an 'X' followed wholly by digits counts: "X0" does, "X" and "X0-lock" do not.
        if (end != d->d_name + 1 && *end == '\0' && n < best) best = n;
      }
      ::closedir(dir);
    }
    if (best == LONG_MAX) return std::nullopt;
    number = std::to_string(best);
  }
  struct stat st {};
  // The named entry must exist and be a socket; otherwise there is no session.
  if (::stat(("/tmp/.X11-unix/X" + number).c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  return desktop_session_t{st.st_uid, ":" + number, "x11"};
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// What a login of that user would set up, without anything of ours.
std::vector<std::string> user_environment(const passwd& pw, const desktop_session_t& session) {
  // An account without a home folder gets "/".
  const std::string home = pw.pw_dir ? pw.pw_dir : "/";
  const std::string runtime = "/run/user/" + std::to_string(pw.pw_uid);
  std::vector<std::string> env = {
      "HOME=" + home,
      "USER=" + std::string(pw.pw_name),
      "LOGNAME=" + std::string(pw.pw_name),
      "SHELL=" + std::string(pw.pw_shell && *pw.pw_shell ? pw.pw_shell : "/bin/sh"),
      pw.pw_uid == 0 ? "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
                     : "PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games",
  };
  // LANG is the only value taken from our own environment.
  if (const char* lang = ::getenv("LANG")) env.push_back(std::string("LANG=") + lang);
  if (!session.display.empty()) env.push_back("DISPLAY=" + session.display);
  if (!session.type.empty()) env.push_back("XDG_SESSION_TYPE=" + session.type);
  // XAUTHORITY and the runtime-folder entries are added only when those files exist for that user.
  if (exists(home + "/.Xauthority")) env.push_back("XAUTHORITY=" + home + "/.Xauthority");
  if (exists(runtime)) {
    env.push_back("XDG_RUNTIME_DIR=" + runtime);
    if (exists(runtime + "/bus")) env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
    if (exists(runtime + "/wayland-0")) env.push_back("WAYLAND_DISPLAY=wayland-0");
  }
  return env;
}

}  // namespace

std::optional<desktop_session_t> find_desktop_session() {
  if (auto session = from_logind()) return session;
  return from_x_socket();
}

std::optional<spawn_request_t> as_desktop_user(spawn_request_t request) {
  const auto session = find_desktop_session();
  if (!session) return std::nullopt;
  // Same user: the request keeps our credentials and its own env setting.
  if (session->uid == ::geteuid()) return request;

  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(session->uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
  // getgrouplist returns -1 when 64 entries are too few and sets count to the number needed, so
  // the second call with the enlarged vector can hold them all.
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) return std::nullopt;
  }
  // Shrinks to the count actually filled in.
  groups.resize(static_cast<std::size_t>(count));

  request.uid = pw.pw_uid;
  request.gid = pw.pw_gid;
  request.groups = std::move(groups);
  request.env = user_environment(pw, *session);
  return request;
}

}  // namespace morvel
