/*
 * Creates the folder if needed, then accepts it only when lstat shows a directory rather than a
 * link, owned by the effective user, with no group or other write bit; mode applies only when the
 * folder is created here.
 */
#include "updater/service/root_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace morvel::update_service {

std::string ensure_own_folder(const std::string& folder, mode_t mode) {
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) return folder + ": " + std::strerror(errno);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return folder + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return folder + " is not a folder";
  if (st.st_uid != ::geteuid()) return folder + " belongs to uid " + std::to_string(st.st_uid);
  if (st.st_mode & 022) return folder + " is writable by others";
  return {};
}

}  // namespace morvel::update_service
