/*
 * Starts child programs on Linux. A request is built from an executable and an argument string
 * split by glib shell rules, the program is resolved against the PATH of the environment the child
 * will get, and it is started by posix_spawn, or by fork and exec when a uid or gid must change. A
 * detached thread waits on each child and sets the exited flag shared with its process_record_t.
 * set_own_environment changes this process's environment while remembering the inherited values,
 * which child_environment and open_with_default_handler hand back to children.
 */
#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "common/crash/thread_stack.h"
#include "common/sys/desktop_user.h"
#include "common/sys/process.h"
#include "common/sys/text.h"

extern char** environ;

namespace morvel {

// Shared by the record and its reaper thread through a shared_ptr, so the flag lives as long as
// either holds it.
struct process_record_t::child_state_t {
  std::atomic<bool> exited{false};
};

// A record without state, like the default one returned on a failed start, never reports an exit.
bool process_record_t::exited() const { return state && state->exited.load(); }

namespace {

// The settings of set_own_environment, each with the value it had before.
struct own_environment_t {
  std::mutex mutex;
  // Name to its value before the first set_own_environment of that name; nullopt means it was
  // unset.
  std::map<std::string, std::optional<std::string>> before;
};

own_environment_t& own_environment() {
  static own_environment_t own;
  return own;
}

std::map<std::string, std::optional<std::string>> inherited_values() {
  own_environment_t& own = own_environment();
  std::lock_guard lock(own.mutex);
  // Copied under the lock so callers can iterate without holding the mutex.
  return own.before;
}

// The pointers point into items and stay valid only while items is alive and unchanged; the
// trailing nullptr ends the list as exec expects.
std::vector<char*> c_strings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (const auto& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

std::string env_value(const std::vector<std::string>& env, const std::string& key) {
  for (const auto& e : env) {
    // Takes the first "KEY=" entry; an entry equal to KEY with no '=' does not match.
    if (e.size() > key.size() && e.compare(0, key.size(), key) == 0 && e[key.size()] == '=') {
      return e.substr(key.size() + 1);
    }
  }
  return {};
}

// A bare program name looked up in the PATH of the environment it will run with.
std::string resolve_program(const std::string& exe, const std::vector<std::string>& env) {
  // A name with a slash is used as given, without a PATH search.
  if (exe.find('/') != std::string::npos) return exe;
  std::string path = env_value(env, "PATH");
  if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t colon = std::min(path.find(':', start), path.size());
    const std::string dir = path.substr(start, colon - start);
    // An empty PATH entry means the current folder, e.g. "/usr/bin::" also tries "./exe".
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + exe;
    struct stat st {};
    // A directory or non-executable file of that name is passed over.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = colon + 1;
  }
  return {};
}

// Reaps the child the moment it ends, so no zombie stays behind.
process_record_t adopt(pid_t pid) {
  process_record_t record;
  record.pid = static_cast<std::uint32_t>(pid);
  record.valid = true;
  record.state = std::make_shared<process_record_t::child_state_t>();
  // The thread holds its own copy of the state pointer and is the only waiter on pid; the exit
  // status is discarded.
  morvel::start_thread([pid, state = record.state] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    state->exited = true;
  }).detach();
  return record;
}

process_record_t spawn_plain(const std::string& program, const spawn_request_t& request,
                             const std::vector<std::string>& env) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (request.workdir) posix_spawn_file_actions_addchdir_np(&actions, request.workdir->c_str());
  // Our sockets and files (listening ports among them) stay ours.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The mask is cleared and every signal reset to default, so signals this process blocks or
  // ignores do not stay blocked or ignored in the child.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Its own session: a started program outlives us and ignores our terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  const auto argv = c_strings(request.argv);
  const auto envp = c_strings(env);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn reports failure through its return value, not errno.
  if (rc != 0) return {};
  return adopt(pid);
}

// Another user's credentials need fork and exec; everything the child needs is
// prepared before the fork, and the child makes only system calls.
process_record_t spawn_as(const std::string& program, const spawn_request_t& request,
                          const std::vector<std::string>& env) {
  const auto argv = c_strings(request.argv);
  std::vector<char*> envp = c_strings(env);
  char** env_ptr = envp.data();
  // Copied before the fork so the child has nothing to allocate.
  const std::vector<gid_t> groups = request.groups;
  const char* workdir = request.workdir ? request.workdir->c_str() : nullptr;

  int report[2];
  // O_CLOEXEC closes the write end on a successful exec, so the parent's read sees end of file; a
  // failure instead writes errno.
  if (::pipe2(report, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return {};
  }
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    ::setsid();
    int err = 0;
    // Groups and gid are set before uid, since after setuid to an unprivileged user they could no
    // longer be changed; an empty group list drops every supplementary group.
    if (::setgroups(groups.size(), groups.data()) != 0 ||
        (request.gid && ::setgid(*request.gid) != 0) ||
        (request.uid && ::setuid(*request.uid) != 0) ||
        (workdir && ::chdir(workdir) != 0)) {
      err = errno;
    } else {
      ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
      ::execve(program.c_str(), argv.data(), env_ptr);
      err = errno;
    }
    [[maybe_unused]] ssize_t w = ::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  int err = 0;
  ssize_t n;
  // Blocks until the child has either executed the program or reported its error.
  while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n > 0) {
    // The program could not be started; the child has already ended.
    int status = 0;
    // The failed child is reaped here, since adopt is never called for it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {};
  }
  return adopt(pid);
}

std::string quoted_command(const std::string& exe, const std::string& args) {
  // Used only to measure length: the command line as it would look with the program quoted.
  return "\"" + exe + "\" " + args;
}

std::optional<std::string> folder_of(const std::string& exe) {
  if (exe.find('/') == std::string::npos) return std::nullopt;
  std::error_code ec;
  const auto abs = std::filesystem::absolute(exe, ec);
  if (ec) return std::nullopt;
  return abs.parent_path().string();
}

std::optional<spawn_request_t> build_request(const std::string& exe, const std::string& args, std::size_t limit) {
  // Lengths are counted in UTF-16 units, for the arguments alone and for the whole quoted command
  // line.
  if (exe.empty() || utf16_length(args) > limit || utf16_length(quoted_command(exe, args)) > limit) {
    return std::nullopt;
  }
  // Unbalanced quotes reject the request; an empty argument string gives no extra words.
  auto words = split_arguments(args);
  if (!words) return std::nullopt;
  spawn_request_t request;
  std::error_code ec;
  // Absolute, so that starting in the program's own folder cannot change which file runs.
  request.exe = exe.find('/') == std::string::npos ? exe : std::filesystem::absolute(exe, ec).string();
  if (ec) return std::nullopt;
  // argv[0] stays the name as given, even when exe was made absolute.
  request.argv.push_back(exe);
  request.argv.insert(request.argv.end(), words->begin(), words->end());
  // Programs named with a path start in their own folder; a bare name gets none and so inherits
  // ours.
  request.workdir = folder_of(exe);
  return request;
}

}  // namespace

std::optional<std::vector<std::string>> split_arguments(const std::string& args) {
  std::vector<std::string> words;
  gint argc = 0;
  gchar** argv = nullptr;
  GError* error = nullptr;
  if (!g_shell_parse_argv(args.c_str(), &argc, &argv, &error)) {
    // An empty or blank string makes glib report EMPTY_STRING, treated as no arguments rather than
    // an error.
    const bool empty = error && error->domain == G_SHELL_ERROR && error->code == G_SHELL_ERROR_EMPTY_STRING;
    g_clear_error(&error);
    if (empty) return words;
    return std::nullopt;
  }
  for (gint i = 0; i < argc; ++i) words.emplace_back(argv[i]);
  g_strfreev(argv);
  return words;
}

void set_own_environment(const std::string& name, const std::string& value) {
  own_environment_t& own = own_environment();
  std::lock_guard lock(own.mutex);
  // Only the first call for a name records the old value, so repeated sets still restore what was
  // inherited.
  if (!own.before.count(name)) {
    const char* old = ::getenv(name.c_str());
    own.before[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  ::setenv(name.c_str(), value.c_str(), 1);
}

// Each overridden name is dropped and its inherited value put back; a name that was unset stays
// out, e.g. FOO set while it was unset leaves no FOO for children.
std::vector<std::string> child_environment() {
  const auto before = inherited_values();
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    // An entry without '=' is compared as a whole.
    if (!before.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  for (const auto& [name, value] : before) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

bool open_with_default_handler(const std::string& uri) {
  if (uri.empty()) return false;
  GAppLaunchContext* context = g_app_launch_context_new();
  // Gives the launched handler the same inherited values as child_environment.
  for (const auto& [name, value] : inherited_values()) {
    if (value) {
      g_app_launch_context_setenv(context, name.c_str(), value->c_str());
    } else {
      g_app_launch_context_unsetenv(context, name.c_str());
    }
  }
  GError* error = nullptr;
  const gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), context, &error);
  g_clear_error(&error);
  g_object_unref(context);
  return ok;
}

std::string find_program_in_path(const std::string& name) {
  // An empty name or one with a slash is no PATH lookup and gives the empty string.
  if (name.empty() || name.find('/') != std::string::npos) return {};
  return resolve_program(name, child_environment());
}

process_record_t spawn_process(const spawn_request_t& request) {
  if (request.exe.empty() || request.argv.empty()) return {};
  // An explicit environment is used whole; otherwise children get the inherited one.
  const std::vector<std::string> env = request.env ? *request.env : child_environment();
  const std::string program = resolve_program(request.exe, env);
  if (program.empty()) return {};
  // A credential change needs the fork path, which calls setgroups, setgid and setuid in the
  // child.
  if (request.uid || request.gid) return spawn_as(program, request, env);
  return spawn_plain(program, request, env);
}

process_record_t run_in_default_desktop(const std::string& exe, const std::string& args, bool /*show*/) {
  const auto request = build_request(exe, args, run_desktop_max_chars);
  if (!request) return {};
  return spawn_process(*request);
}

process_record_t run_in_current_folder(const std::string& exe, const std::string& args) {
  auto request = build_request(exe, args, run_desktop_max_chars);
  if (!request) return {};
  // Without a working folder the child starts in ours.
  request->workdir.reset();
  return spawn_process(*request);
}

process_record_t run_as_desktop_user(const std::string& exe, const std::string& args) {
  auto request = build_request(exe, args, run_as_user_max_chars);
  if (!request) return {};
  // A request that as_desktop_user cannot turn into one for the desktop user starts nothing.
  auto as_user = as_desktop_user(std::move(*request));
  if (!as_user) return {};
  return spawn_process(*as_user);
}

}  // namespace morvel
