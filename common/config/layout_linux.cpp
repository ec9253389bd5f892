#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/config/layout.h"
#include "common/config/paths.h"

namespace morvel {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A real folder of this user that nobody else can write into.
bool private_folder(const std::string& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 022) == 0;
}

}  // namespace

layout_t current_layout(const std::string& runtime_dir) {
  user_places_t user;
  user.runtime_dir = runtime_dir;
  if (::geteuid() == 0) {
    if (const passwd* pw = ::getpwuid(0)) user.home = pw->pw_dir;
  } else {
    user.home = env("HOME");
    user.xdg_config_home = env("XDG_CONFIG_HOME");
    user.xdg_state_home = env("XDG_STATE_HOME");
    user.xdg_data_home = env("XDG_DATA_HOME");
  }
  const std::string dir = module_dir();
  // Without its own folder the program looks at nothing relative to the current one.
  return make_layout(dir.empty() ? install_kind_t::portable : install_kind_of(dir), dir, user);
}

bool make_private_folder(const std::string& folder) {
  std::string dir = folder;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty()) return false;
  // Parents first; only the last one has to be private (the user's home
  // holds it), but each missing one is made private too.
  for (std::size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1)) {
    const std::string part = dir.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  // A folder of ours made by an earlier version with wider rights is
  // narrowed; the descriptor makes sure it is the folder, not a link.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) (void)::fchmod(fd, 0700);
  ::close(fd);
  return private_folder(dir);
}

}  // namespace morvel
