/*
 * Strips what a caller passed in at start-up and later gives up the helper's rights.
 * leave_callers_state runs first; drop_privileges runs after the sockets are open and returns
 * empty on success or the first failing step's reason.
 */
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "client/netdiag/capture/privileges.h"

namespace morvel::netdiag {

void leave_callers_state() {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  ::clearenv();
  ::close_range(3, ~0u, 0);
  // SIGKILL and SIGSTOP cannot be given a disposition, so they are skipped.
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) ::signal(s, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // A vanished reader is seen as EPIPE, not as a signal.
  ::signal(SIGPIPE, SIG_IGN);
}

std::string drop_privileges() {
  const gid_t gid = ::getgid();
  const uid_t uid = ::getuid();
  // The group goes first, because once the user is dropped, changing the group may no longer be
  // permitted.
  if (::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
    return std::string("cannot take back the real user: ") + std::strerror(errno);
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capset, &header, data) != 0) {
    return std::string("cannot drop capabilities: ") + std::strerror(errno);
  }
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    return std::string("no_new_privs: ") + std::strerror(errno);
  }
  // Taking the real user back may have made the process dumpable again.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  return {};
}

}  // namespace morvel::netdiag
