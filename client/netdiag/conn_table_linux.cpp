/*
 * Reads a process's socket inodes from the links in its /proc fd directory, checks that a process
 * exists with signal 0, and reads /proc files through read_whole_file.
 */
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/config/whole_file.h"
#include "client/netdiag/conn_table.h"

namespace morvel::netdiag {

std::set<std::uint64_t> socket_inodes(std::uint32_t pid) {
  std::set<std::uint64_t> inodes;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return inodes;
  while (dirent* entry = ::readdir(d)) {
    // Skips "." and "..", which are not descriptor links.
    if (entry->d_name[0] == '.') continue;
    char target[64];
    const std::string link = dir + "/" + entry->d_name;
    // One byte of target is kept for the terminator; a longer link target is truncated to 63
    // bytes.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    // "socket:[12345]"
    if (std::strncmp(target, "socket:[", 8) != 0) continue;
    char* end = nullptr;
    const std::uint64_t inode = std::strtoull(target + 8, &end, 10);
    // Counts only a non-empty number closed by ']'.
    if (end != target + 8 && *end == ']') inodes.insert(inode);
  }
  ::closedir(d);
  return inodes;
}

bool process_alive(std::uint32_t pid) {
  if (pid == 0) return false;
  // EPERM still means the process exists, only under another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string read_proc_file(const std::string& path) { return read_whole_file(path); }

}  // namespace morvel::netdiag
