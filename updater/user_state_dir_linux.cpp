/*
 * Finds the updater's per-user log folder from XDG_STATE_HOME, or from HOME plus /.local/state,
 * and uses a setting only when it is an absolute path. Each missing level is created with mode
 * 0700. The result must be a directory owned by the effective user, or the caller gets an empty
 * string.
 */
#include "updater/user_state_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace morvel {

namespace {

// Each missing component made 0700; the last must be a real folder of ours.
bool make_folders(const std::string& path) {
  // Stops at each '/' and at the full length, so "/a/b" makes "/a" and then "/a/b"; starting at 1
  // skips the empty prefix before the root slash.
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  // lstat does not follow links, so a symlink in the last place fails the directory check.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

std::string user_state_dir() {
  std::string base;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
    base = state;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    base = std::string(home) + "/.local/state";
  } else {
    return {};
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string dir = base + "/orbin";
  if (!make_folders(dir)) return {};
  ::chmod(dir.c_str(), 0700);
  return dir + "/";
}

}  // namespace morvel
