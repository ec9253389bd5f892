// Starting, finding and stopping processes, and reading their figures.
//
// A process's name is the file name of its executable (/proc/PID/exe, without
// a " (deleted)" mark left by a replaced file), else the file name of the first
// word of its command line, else its kernel name. Names are compared exactly
// and case-sensitively unless said otherwise. Ended (zombie) processes are not
// listed.
#pragma once

#include <sys/types.h>

#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morvel {

// A process id written as decimal digits only (no sign, space or other
// character) that fits 32 bits; nothing for any other text.
inline std::optional<std::uint32_t> parse_process_id(std::string_view text) {
  std::uint32_t id = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, id);
  if (error != std::errc() || stop != end) return std::nullopt;
  return id;
}

// A started process. valid is false when nothing was started. Children we
// start are reaped as soon as they end, so they never linger as zombies;
// the shared state tells whether that has happened.
struct process_record_t {
  std::uint32_t pid = 0;
  bool valid = false;
  struct child_state_t;
  std::shared_ptr<child_state_t> state;

  explicit operator bool() const { return valid; }
  // Whether the started process has ended (false for an invalid record).
  bool exited() const;
};

// Longest argument text and command line (the quoted path, a space and the
// arguments), in UTF-16 units; longer input is refused.
inline constexpr std::size_t run_desktop_max_chars = 4159;
inline constexpr std::size_t run_as_user_max_chars = 259;

// How a program is started. Never through a shell.
struct spawn_request_t {
  std::string exe;                     // path; a bare name is looked up in PATH
  std::vector<std::string> argv;       // argv[0] included
  std::optional<std::string> workdir;  // none: inherit ours
  // Credentials and environment for another user; none: ours.
  std::optional<uid_t> uid;
  std::optional<gid_t> gid;
  std::vector<gid_t> groups;
  std::optional<std::vector<std::string>> env;  // none: child_environment()
};
process_record_t spawn_process(const spawn_request_t& request);

// Environment settings the program makes for itself alone (the engine's
// display scale, for one): every program we start, however, gets the value
// the setting had before (or none when it had none). Call before other
// threads run, as for setenv.
void set_own_environment(const std::string& name, const std::string& value);
// Our environment as a started program gets it: our own settings undone.
// A request without env is started with this.
std::vector<std::string> child_environment();

// Opens uri with the desktop's default handler for it, in the environment of
// child_environment. False when there is none or it fails to start.
bool open_with_default_handler(const std::string& uri);

// A bare program name looked up in the PATH that started programs get; the
// full path, empty when none is found.
std::string find_program_in_path(const std::string& name);

// Splits an argument text into words with shell-like quoting ('...', "...",
// backslash escapes); nothing is expanded. No value when the quoting is broken.
std::optional<std::vector<std::string>> split_arguments(const std::string& args);

// Starts exe with args split into words, with our own credentials and
// environment, in exe's own folder (a bare name: our folder). show has no
// effect: a start never makes anything visible by itself.
process_record_t run_in_default_desktop(const std::string& exe, const std::string& args, bool show);

// As run_in_default_desktop, but the program starts in our current folder
// (the updater's way of starting programs).
process_record_t run_in_current_folder(const std::string& exe, const std::string& args);

// Starts exe as the user of the active graphical session, with that user's
// uid, gid, groups and environment, in exe's own folder. When we are that
// user already it is started as ourselves. Empty record when there is no
// such user or the start fails.
process_record_t run_as_desktop_user(const std::string& exe, const std::string& args);

// SIGKILL to every process with that name except ourselves; the result of the
// last attempt, false when none matched.
bool kill_process_by_name(const std::string& name);
// SIGKILL to one process, then a 2000 ms wait; false at once when it cannot be
// signalled.
bool kill_process_by_id(std::uint32_t pid);

bool process_exists(const std::string& name);

// process_exists for a question asked again and again (once a second, all
// session long): each process's name is read once and kept while its id is
// listed, so a call reads mostly the processes new since the last one. A
// freshly forked process carries its parent's name until it execs, so an id
// is read again on every call during its first seconds on the list. A
// positive answer is read afresh. Ids are handed out in turn over a range of
// millions, so an id leaving and coming back between two calls does not
// happen in practice. One thread at a time.
class process_name_watch_t {
 public:
  bool exists(const std::string& name) { return first(name) != 0; }
  // The lowest id with that name (as find_process_id), 0 when there is none.
  std::uint32_t first(const std::string& name);

 private:
  struct seen_t {
    std::string name;
    std::int64_t since_ms = 0;  // steady clock, when the id was first listed
    std::uint64_t look = 0;     // the last look that listed it
  };
  std::unordered_map<std::uint32_t, seen_t> names_;
  std::uint64_t looks_ = 0;
};
// Both names lower-cased (Unicode) before comparing.
std::vector<std::uint32_t> find_process_ids(const std::string& name);
// The first process with that name; pid is left unchanged when there is none.
bool find_process_id(const std::string& name, std::uint32_t& pid);
std::map<std::uint32_t, std::string> list_processes();
// As list_processes, without the kernel's own threads, which run no program.
std::map<std::uint32_t, std::string> list_programs();
// Name of one process, as listed above; none when it does not exist.
std::optional<std::string> process_name(std::uint32_t pid);

// Gives memory back: for our own process, unused heap returns to the system.
// Other processes cannot be trimmed from outside; they are left alone.
// min_size is kept for callers and has no effect.
void trim_process_memory(const std::string& name, std::uint64_t min_size);

// Resident set size (VmRSS) of the last process with that name; bytes is left
// unchanged when there is none.
bool process_working_set(const std::string& name, std::uint64_t& bytes);

// CPU use in percent of the whole machine of the last process with that name,
// measured over one second; -1.0 at once when there is none, -1.0 when it ends
// meanwhile.
double process_cpu_usage(const std::string& name);

// Account name of the process's real user; none when unknown.
std::optional<std::string> process_user_name(std::uint32_t pid);

}  // namespace morvel
