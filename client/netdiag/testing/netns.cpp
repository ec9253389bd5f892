/*
 * Sets up the test namespace and acts inside it. enter_private_netns must run first: it records
 * the root status that real_root reports and brings the new loopback up. write_sysctl then edits
 * that namespace's /proc/sys, and run, ordinary_user and world_runnable_copy start helpers as
 * another account.
 */
#include "client/netdiag/testing/netns.h"

#include <fcntl.h>
#include <net/if.h>
#include <pwd.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace netdiag_testing {

namespace {

bool was_root = false;

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  // True only if the file opened and the write and flush all succeeded; the stream closes on
  // return.
  return static_cast<bool>(out);
}

}  // namespace

std::string enter_private_netns() {
  was_root = ::geteuid() == 0;
  if (was_root) {
    if (::unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
  } else {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      return std::string("unshare(CLONE_NEWUSER|CLONE_NEWNET): ") + std::strerror(errno);
    }
    // The kernel refuses an unprivileged gid_map until setgroups is denied, so this write comes
    // first; its own result is not checked.
    write_file("/proc/self/setgroups", "deny");
    // Maps our outside uid and gid to 0 inside, one id each, which makes the process root in the
    // new namespace.
    if (!write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return "cannot map our user into the new user namespace";
    }
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // Reads lo's flags, then writes them back with IFF_UP set; the errno below comes from whichever
  // call failed.
  const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                  (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
  if (fd >= 0) ::close(fd);
  return up ? std::string() : std::string("cannot bring lo up: ") + std::strerror(errno);
}

bool real_root() { return was_root; }

bool write_sysctl(const std::string& name, const std::string& value) {
  return write_file("/proc/sys/" + name, value);
}

std::string ordinary_user() {
  std::string found = "nobody";
  setpwent();
  while (passwd* p = getpwent()) {
    if (p->pw_uid >= 1000 && p->pw_uid < 65534) {
      found = p->pw_name;
      break;
    }
  }
  endpwent();
  return found;
}

run_result_t run(const std::vector<std::string>& argv) {
  run_result_t result;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  // The parent closes its copy of the write end before reading; otherwise the read loop would
  // never see end of file.
  const pid_t pid = ::fork();
  // The dup onto fd 1 lacks close-on-exec, unlike both pipe ends, so the program gets the pipe as
  // standard output while the original ends close at exec.
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string world_runnable_copy(const std::string& program) {
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/netdiag-test-XXXXXX";
  const char* dir = ::mkdtemp(pattern);
  if (dir == nullptr) return {};
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  const fs::path copy = fs::path(dir) / fs::path(program).filename();
  fs::copy_file(program, copy);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  return copy.string();
}

}  // namespace netdiag_testing
