#include <dirent.h>
#include <glib.h>
#include <malloc.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "common/config/whole_file.h"
#include "common/config/paths.h"
#include "common/sys/process.h"
#include "common/sys/text.h"

namespace morvel {

namespace {

struct entry_t {
  std::uint32_t pid;
  std::string name;
};

// A process may end while its files are read: that read fails, no exception.
std::string read_text(const std::string& path) { return read_whole_file(path); }

std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The fields of /proc/PID/stat after the command name (which may itself hold
// spaces and parentheses); the first is the state.
std::vector<std::string> stat_fields(std::uint32_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream in(stat.substr(close + 1));
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

bool has_ended(const std::vector<std::string>& fields) {
  return fields.empty() || fields[0] == "Z" || fields[0] == "X";
}

// The kernel's own threads (kthreadd, kworker/...) run no program; PF_KTHREAD
// in the flags, the stat line's ninth field.
bool is_kernel_thread(const std::vector<std::string>& fields) {
  constexpr unsigned long pf_kthread = 0x00200000;
  return fields.size() > 6 && (std::strtoul(fields[6].c_str(), nullptr, 10) & pf_kthread) != 0;
}

std::optional<std::string> name_of(std::uint32_t pid, bool programs_only = false) {
  const std::string dir = "/proc/" + std::to_string(pid);
  const auto fields = stat_fields(pid);
  if (has_ended(fields) || (programs_only && is_kernel_thread(fields))) return std::nullopt;
  const std::string exe = read_exe_link(dir + "/exe");
  if (!exe.empty()) return base_name(exe);
  const std::string cmdline = read_text(dir + "/cmdline");
  const std::string first = cmdline.substr(0, cmdline.find('\0'));
  if (!first.empty()) return base_name(first);
  std::string comm = read_text(dir + "/comm");
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  if (comm.empty()) return std::nullopt;
  return comm;
}

// Every running process in ascending id order; with programs_only, no kernel threads.
std::vector<entry_t> snapshot(bool programs_only = false) {
  std::vector<entry_t> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (const dirent* d = ::readdir(dir)) {
    const auto pid = parse_process_id(d->d_name);
    if (!pid || *pid == 0) continue;
    if (auto name = name_of(*pid, programs_only)) out.push_back({*pid, std::move(*name)});
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end(), [](const entry_t& a, const entry_t& b) { return a.pid < b.pid; });
  return out;
}

std::vector<std::uint32_t> exact_matches(const std::string& name) {
  std::vector<std::uint32_t> ids;
  for (const entry_t& e : snapshot()) {
    if (e.name == name) ids.push_back(e.pid);
  }
  return ids;
}

std::string lower(const std::string& text) {
  if (!is_valid_utf8(text)) {
    std::string out = text;
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  gchar* down = g_utf8_strdown(text.c_str(), static_cast<gssize>(text.size()));
  std::string out = down ? down : "";
  g_free(down);
  return out;
}

// An id that names one process: kill() reads 0 and negative ids as groups.
bool single_process_id(std::uint32_t pid) { return pid != 0 && pid <= static_cast<std::uint32_t>(INT_MAX); }

struct cpu_sample_t {
  double busy_seconds;
  std::string start_time;
  std::chrono::steady_clock::time_point at;
};

std::optional<cpu_sample_t> cpu_sample(std::uint32_t pid, long ticks_per_second, long cpus) {
  const auto fields = stat_fields(pid);
  // utime, stime and starttime are fields 14, 15 and 22 of the stat line.
  if (has_ended(fields) || fields.size() < 20) return std::nullopt;
  const double ticks = std::strtod(fields[11].c_str(), nullptr) + std::strtod(fields[12].c_str(), nullptr);
  return cpu_sample_t{ticks / static_cast<double>(ticks_per_second) / static_cast<double>(cpus), fields[19],
                      std::chrono::steady_clock::now()};
}

}  // namespace

std::map<std::uint32_t, std::string> list_processes() {
  std::map<std::uint32_t, std::string> out;
  for (entry_t& e : snapshot()) out.emplace(e.pid, std::move(e.name));
  return out;
}

std::map<std::uint32_t, std::string> list_programs() {
  std::map<std::uint32_t, std::string> out;
  for (entry_t& e : snapshot(true)) out.emplace(e.pid, std::move(e.name));
  return out;
}

std::optional<std::string> process_name(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  return name_of(pid);
}

bool process_exists(const std::string& name) { return !exact_matches(name).empty(); }

std::uint32_t process_name_watch_t::first(const std::string& name) {
  // Long enough for a fork to reach its exec on a loaded machine.
  constexpr std::int64_t settle_ms = 5000;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  DIR* dir = ::opendir("/proc");
  if (!dir) return 0;
  // Entries are updated in place and the ids no longer listed swept out
  // afterwards, so a look allocates only for new processes.
  const std::uint64_t look = ++looks_;
  std::uint32_t found = 0;
  while (const dirent* d = ::readdir(dir)) {
    const auto id = parse_process_id(d->d_name);
    if (!id || *id == 0) continue;
    const std::uint32_t pid = *id;
    auto it = names_.find(pid);
    if (it == names_.end() || now - it->second.since_ms < settle_ms) {
      auto read = name_of(pid);
      if (!read) continue;  // ended, or not readable: asked again next time
      if (it == names_.end()) it = names_.emplace(pid, seen_t{std::string(), now, 0}).first;
      it->second.name = std::move(*read);
    }
    it->second.look = look;
    // A match is checked once more: the process may have ended meanwhile.
    if ((found == 0 || pid < found) && it->second.name == name && name_of(pid) == name) found = pid;
  }
  ::closedir(dir);
  for (auto it = names_.begin(); it != names_.end();) {
    it = it->second.look == look ? std::next(it) : names_.erase(it);
  }
  return found;
}

bool find_process_id(const std::string& name, std::uint32_t& pid) {
  const auto ids = exact_matches(name);
  if (ids.empty()) return false;
  pid = ids.front();
  return true;
}

std::vector<std::uint32_t> find_process_ids(const std::string& name) {
  const std::string want = lower(name);
  std::vector<std::uint32_t> ids;
  for (const entry_t& e : snapshot()) {
    if (lower(e.name) == want) ids.push_back(e.pid);
  }
  return ids;
}

bool kill_process_by_name(const std::string& name) {
  const auto self = static_cast<std::uint32_t>(::getpid());
  bool result = false;
  for (std::uint32_t pid : exact_matches(name)) {
    if (pid == self || !single_process_id(pid)) continue;
    result = ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
  }
  return result;
}

bool kill_process_by_id(std::uint32_t pid) {
  if (!single_process_id(pid)) return false;
  if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) return false;
  // Callers (the updater replacing files, a client ending its old copies) count on the
  // ended process's files, ports and windows being gone after this fixed wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  return true;
}

void trim_process_memory(const std::string& name, std::uint64_t /*min_size*/) {
  // Only our own heap can be handed back from here; the browser's web
  // processes are kept small by the engine's memory-pressure settings.
  // So only our own name is read: a look through every process would cost
  // this periodic task a read per process on the machine.
  const auto self = static_cast<std::uint32_t>(::getpid());
  if (name_of(self) == name) ::malloc_trim(0);
}

bool process_working_set(const std::string& name, std::uint64_t& bytes) {
  const auto ids = exact_matches(name);
  if (ids.empty()) return false;
  std::istringstream status(read_text("/proc/" + std::to_string(ids.back()) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      bytes = std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
      return true;
    }
  }
  return false;
}

double process_cpu_usage(const std::string& name) {
  const auto ids = exact_matches(name);
  if (ids.empty()) return -1.0;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  const long cpus = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
  if (ticks <= 0) return -1.0;
  const auto first = cpu_sample(ids.back(), ticks, cpus);
  if (!first) return -1.0;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto second = cpu_sample(ids.back(), ticks, cpus);
  // Gone, or its id now names another process.
  if (!second || second->start_time != first->start_time) return -1.0;
  const double wall = std::chrono::duration<double>(second->at - first->at).count();
  if (wall <= 0) return -1.0;
  return 100.0 * (second->busy_seconds - first->busy_seconds) / wall;
}

std::optional<std::string> process_user_name(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  std::istringstream status(read_text("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    const auto uid = static_cast<uid_t>(std::strtoul(line.c_str() + 4, nullptr, 10));
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
    return std::string(found->pw_name);
  }
  return std::nullopt;
}

}  // namespace morvel
