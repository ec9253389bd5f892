#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "client/status/status_files.h"
#include "client/status/status_report.h"
#include "common/config/whole_file.h"

extern char** environ;

namespace morvel::status {

namespace {

file_state_t state_of_error(int error) {
  return error == ENOENT || error == ENOTDIR ? file_state_t::missing : file_state_t::unreadable;
}

// Whether the helper's file holds cap_net_raw in its permitted set, and the
// kernel would honour it there.
std::string capture_right(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return "not installed (traffic rates stay 0)";
    return std::string("cannot open ") + path + ": " + std::strerror(errno);
  }
  std::string verdict;
  struct stat st {};
  vfs_cap_data caps{};
  struct statvfs fs {};
  const ssize_t got = ::fgetxattr(fd, "security.capability", &caps, sizeof caps);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    verdict = "not a regular file: " + path;
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    verdict = "no: others may write " + path;
  } else if (got < static_cast<ssize_t>(sizeof(vfs_cap_data) - sizeof(caps.data[1])) ||
             (caps.data[0].permitted & (1u << CAP_NET_RAW)) == 0) {
    verdict = ::geteuid() == 0 ? std::string("ok (run as root; the file holds no cap_net_raw for other users)")
                               : "no: " + path + " holds no cap_net_raw (traffic rates stay 0)";
  } else if (::fstatvfs(fd, &fs) == 0 && (fs.f_flag & ST_NOSUID) != 0) {
    verdict = "no: " + path + " holds cap_net_raw but lies on a nosuid mount (traffic rates stay 0)";
  } else {
    verdict = "ok (cap_net_raw on " + path + ")";
  }
  ::close(fd);
  return verdict;
}

// The check the client makes before the engine uses bubblewrap: a throw-away
// sandbox around `true`, nothing written, bounded in time.
std::string sandbox_check() {
  const char* argv[] = {"bwrap", "--ro-bind", "/", "/", "--unshare-all", "--die-with-parent", "true", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, "bwrap", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error == ENOENT) return "no: bwrap not found (the web engine refuses to start its web processes)";
  if (error != 0) return std::string("no: cannot start bwrap: ") + std::strerror(error);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  pid_t done = 0;
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    ::kill(pid, SIGKILL);  // our own child, stuck
    ::waitpid(pid, &status, 0);
    return "no: bwrap did not finish within 10 s";
  }
  if (done == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    return "ok (bwrap creates its namespaces as this user)";
  }
  return "no: bwrap cannot create its namespaces as this user (are unprivileged user namespaces off?)";
}

}  // namespace

file_state_t read_small_file(const std::string& path, std::string& out, std::size_t max_bytes) {
  out.clear();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return state_of_error(errno);
  return read_regular_file(path, out, max_bytes) ? file_state_t::read : file_state_t::unreadable;
}

bool file_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

folder_usage_t folder_usage(const std::string& folder) {
  folder_usage_t usage;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    usage.state = state_of_error(errno);
    return usage;
  }
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    usage.state = file_state_t::unreadable;
    return usage;
  }
  usage.state = file_state_t::read;
  // A folder stuffed with millions of entries still answers.
  constexpr std::uint64_t max_entries = 1000000;
  std::uint64_t seen = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (++seen > max_entries) break;
    struct stat st {};
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    ++usage.files;
    usage.bytes += static_cast<std::uint64_t>(st.st_size);
  }
  ::closedir(dir);
  return usage;
}

std::string user_description() {
  const uid_t uid = ::geteuid();
  std::string name = "?";
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) name = found->pw_name;
  return name + " (uid " + std::to_string(uid) + ")";
}

status_probes_t machine_probes() { return {capture_right, sandbox_check}; }

}  // namespace morvel::status
