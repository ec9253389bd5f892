/*
 * Grants the capture helper its one capability by writing the security.capability attribute
 * through an open descriptor. The descriptor's file is checked first: it must be root-owned and
 * writable by root alone. Checking and writing through the same descriptor means both steps
 * concern the same file, whatever happens to the name in between.
 */
#include "updater/service/capture_right.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace morvel::update_service {

namespace {

// The on-disk form the kernel reads (revision 2, little-endian words on the
// machines this runs on).
vfs_cap_data net_raw_only() {
  vfs_cap_data data{};
  // Revision 2 with the effective flag and only net_raw in the first permitted word; inheritable
  // and the upper words stay zero.
  data.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
  data.data[0].permitted = 1u << CAP_NET_RAW;
  return data;
}

}  // namespace

std::string grant_capture_right(const std::string& path) {
  // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from waiting when the name
  // is a FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::string("cannot open: ") + std::strerror(errno);
  std::string why;
  struct stat st {};
  const vfs_cap_data want = net_raw_only();
  vfs_cap_data have{};
  if (::fstat(fd, &st) != 0) {
    why = std::string("cannot stat: ") + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    why = "not a regular file of root's that only root may write";
  } else if (::fgetxattr(fd, "security.capability", &have, sizeof have) == static_cast<ssize_t>(sizeof have) &&
             std::memcmp(&have, &want, sizeof have) == 0) {
    // Already as it should be.
  } else if (::fsetxattr(fd, "security.capability", &want, sizeof want, 0) != 0) {
    why = std::string("cannot set the capability: ") + std::strerror(errno);
  }
  ::close(fd);
  return why;
}

}  // namespace morvel::update_service
