// Fatal-signal handler. Everything that needs the C library's non-reentrant
// parts (paths, version, time zone) is worked out at install time; the
// handler itself only uses async-signal-safe system calls, its own number
// formatting and the pre-loaded unwinder.
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/config/paths.h"
#include "common/config/version.h"
#include "common/crash/crash_handler.h"

namespace morvel {

namespace {

constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr std::size_t alt_stack_size = 64 * 1024;
constexpr int max_frames = 64;

// Filled once by install_crash_handler, read-only afterwards.
char g_exe[PATH_MAX];
char g_version[128];
char g_dump_folder[PATH_MAX];
char g_dump_prefix[PATH_MAX];
long g_utc_offset = 0;

// Thread id of the thread writing a report; 0 while none is.
std::atomic<pid_t> g_reporting_thread{0};

// Only the reporting thread touches these, so they need not live on the
// (small) alternate stack.
void* g_frames[max_frames];
char g_path[PATH_MAX + 32];
char g_line[PATH_MAX + 256];

pid_t current_thread_id() { return static_cast<pid_t>(syscall(SYS_gettid)); }

void copy_text(char* out, std::size_t size, const std::string& text) {
  const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Buffered writer of text and numbers onto a file descriptor.
class writer_t {
 public:
  explicit writer_t(int fd) : fd_(fd) {}
  ~writer_t() { flush(); }

  writer_t& text(const char* s) {
    while (*s != '\0') put(*s++);
    return *this;
  }
  writer_t& text(const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) put(s[i]);
    return *this;
  }
  writer_t& dec(long long value) {
    char digits[24];
    int n = 0;
    unsigned long long v = value < 0 ? 0ULL - static_cast<unsigned long long>(value) : value;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    if (value < 0) put('-');
    while (n > 0) put(digits[--n]);
    return *this;
  }
  // Zero-padded to width digits.
  writer_t& dec_padded(long value, int width) {
    char digits[24];
    for (int i = width - 1; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    return text(digits, static_cast<std::size_t>(width));
  }
  writer_t& hex(std::uint64_t value) {
    put('0').put('x');
    for (int shift = 60; shift >= 0; shift -= 4) put("0123456789abcdef"[(value >> shift) & 0xf]);
    return *this;
  }
  writer_t& put(char c) {
    if (used_ == sizeof buffer_) flush();
    buffer_[used_++] = c;
    return *this;
  }
  void flush() {
    std::size_t done = 0;
    while (done < used_) {
      const ssize_t n = ::write(fd_, buffer_ + done, used_ - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    used_ = 0;
  }

 private:
  int fd_;
  char buffer_[1024];
  std::size_t used_ = 0;
};

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    case SIGSYS: return "SIGSYS";
    default: return "?";
  }
}

// Local civil time from seconds since 1970 and the offset read at install
// (days-to-date arithmetic; localtime_r is not safe inside a handler).
struct civil_t {
  long year, month, day, hour, minute, second;
};

civil_t civil_from_seconds(long long t) {
  long long days = t / 86400;
  long long rest = t % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {static_cast<long>(year), static_cast<long>(month), static_cast<long>(day),
          static_cast<long>(rest / 3600), static_cast<long>(rest / 60 % 60), static_cast<long>(rest % 60)};
}

// Appends text at *pos within out[size]; false when it does not fit.
bool append(char* out, std::size_t size, std::size_t* pos, const char* text) {
  const std::size_t n = std::strlen(text);
  if (*pos + n >= size) return false;
  std::memcpy(out + *pos, text, n);
  *pos += n;
  out[*pos] = '\0';
  return true;
}

void write_registers(writer_t& out, const void* context) {
  if (context == nullptr) return;
  const auto* uc = static_cast<const ucontext_t*>(context);
  out.text("registers:\n");
#if defined(__x86_64__)
  static const struct {
    const char* name;
    int index;
  } regs[] = {{"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI},
              {"rdi", REG_RDI}, {"rbp", REG_RBP}, {"rsp", REG_RSP}, {"r8", REG_R8},   {"r9", REG_R9},
              {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14},
              {"r15", REG_R15}, {"rip", REG_RIP}, {"eflags", REG_EFL}, {"err", REG_ERR},
              {"trapno", REG_TRAPNO}, {"cr2", REG_CR2}};
  for (const auto& r : regs) {
    out.text("  ").text(r.name).text(" ").hex(static_cast<std::uint64_t>(uc->uc_mcontext.gregs[r.index])).put('\n');
  }
#elif defined(__aarch64__)
  for (int i = 0; i < 31; ++i) {
    out.text("  x").dec(i).text(" ").hex(uc->uc_mcontext.regs[i]).put('\n');
  }
  out.text("  sp ").hex(uc->uc_mcontext.sp).put('\n');
  out.text("  pc ").hex(uc->uc_mcontext.pc).put('\n');
  out.text("  pstate ").hex(uc->uc_mcontext.pstate).put('\n');
#else
  out.text("  (not recorded on this architecture)\n");
#endif
}

std::uint64_t parse_hex(const char*& p) {
  std::uint64_t v = 0;
  for (;; ++p) {
    const char c = *p;
    if (c >= '0' && c <= '9') v = v * 16 + static_cast<std::uint64_t>(c - '0');
    else if (c >= 'a' && c <= 'f') v = v * 16 + static_cast<std::uint64_t>(c - 'a' + 10);
    else return v;
  }
}

// Finds the mapping holding address in /proc/self/maps and writes
// " <path>+0x<offset in file>" for it.
void write_module_of(writer_t& out, std::uint64_t address) {
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char chunk[512];
  std::size_t line_used = 0;
  bool found = false;
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && !found; ++i) {
      if (chunk[i] != '\n') {
        if (line_used < sizeof g_line - 1) g_line[line_used++] = chunk[i];
        continue;
      }
      g_line[line_used] = '\0';
      line_used = 0;
      // "start-end perms offset dev inode   path"
      const char* p = g_line;
      const std::uint64_t start = parse_hex(p);
      if (*p++ != '-') continue;
      const std::uint64_t end = parse_hex(p);
      if (address < start || address >= end) continue;
      int field = 0;
      std::uint64_t offset = 0;
      while (*p != '\0' && field < 4) {  // perms, offset, device, inode
        while (*p == ' ') ++p;
        if (field == 1) offset = parse_hex(p);
        while (*p != '\0' && *p != ' ') ++p;
        ++field;
      }
      while (*p == ' ') ++p;
      out.text(" ").text(*p != '\0' ? p : "[anonymous]").text("+").hex(address - start + offset);
      found = true;
    }
    if (found) break;
  }
  ::close(fd);
}

void copy_file_into(writer_t& out, const char* path) {
  out.flush();
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char chunk[1024];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.text(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
}

void write_report(int sig, const siginfo_t* info, const void* context) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const civil_t t = civil_from_seconds(static_cast<long long>(now.tv_sec) + g_utc_offset);

  // Name: prefix + YYYYMMDDhhmmss.dmp
  char stamp[24];
  {
    int i = 0;
    auto digits = [&](long value, int width) {
      for (int k = width - 1; k >= 0; --k) {
        stamp[i + k] = static_cast<char>('0' + value % 10);
        value /= 10;
      }
      i += width;
    };
    digits(t.year, 4), digits(t.month, 2), digits(t.day, 2), digits(t.hour, 2), digits(t.minute, 2);
    digits(t.second, 2);
    stamp[i] = '\0';
  }
  if (g_dump_prefix[0] == '\0') return;
  std::size_t pos = 0;
  g_path[0] = '\0';
  // A path that does not fit means no report; the process still ends.
  if (!append(g_path, sizeof g_path, &pos, g_dump_prefix) || !append(g_path, sizeof g_path, &pos, stamp) ||
      !append(g_path, sizeof g_path, &pos, ".dmp")) {
    return;
  }
  ::mkdir(g_dump_folder, 0700);  // an existing folder is fine; a failure shows at open
  // A report holds memory of the process: its user's only, and never written
  // through a link someone planted by its name.
  const int fd = ::open(g_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  {
    writer_t out(fd);
    out.text("crash report\n");
    out.text("program: ").text(g_exe).put('\n');
    out.text("version: ").text(g_version).put('\n');
    out.text("pid: ").dec(getpid()).put('\n');
    out.text("thread: ").dec(current_thread_id()).put('\n');
    out.text("time: ").dec_padded(t.year, 4).put('-').dec_padded(t.month, 2).put('-').dec_padded(t.day, 2);
    out.put(' ').dec_padded(t.hour, 2).put(':').dec_padded(t.minute, 2).put(':').dec_padded(t.second, 2);
    out.text(" (local)\n");
    out.text("signal: ").dec(sig).put(' ').text(signal_name(sig)).put('\n');
    if (info != nullptr) {
      out.text("code: ").dec(info->si_code).put('\n');
      // A fault carries the address; a signal sent by a process (abort,
      // kill) carries its sender instead.
      if (info->si_code > 0) {
        out.text("address: ").hex(reinterpret_cast<std::uint64_t>(info->si_addr)).put('\n');
      } else {
        out.text("sender: ").dec(info->si_pid).put('\n');
      }
    }
    write_registers(out, context);

    out.text("backtrace:\n");
    const int frames = backtrace(g_frames, max_frames);
    for (int i = 0; i < frames; ++i) {
      const auto address = reinterpret_cast<std::uint64_t>(g_frames[i]);
      out.text("  #").dec(i).put(' ').hex(address);
      write_module_of(out, address);
      out.put('\n');
    }

    out.text("modules:\n");
    copy_file_into(out, "/proc/self/maps");
  }
  ::close(fd);
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const pid_t self = current_thread_id();
  pid_t none = 0;
  if (g_reporting_thread.compare_exchange_strong(none, self)) {
    write_report(sig, info, context);
  } else if (none != self) {
    // Another thread is writing its report and will end the process; this
    // thread must not run on past its fault meanwhile.
    for (;;) pause();
  }
  // Default action, sent again to this very thread: it is blocked until the
  // handler returns, then ends the process (with a core where the signal
  // makes one). A fault re-executed on return would do the same.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  syscall(SYS_tgkill, getpid(), self, sig);
  errno = saved_errno;
}


}  // namespace

void install_crash_stack_for_this_thread() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 && current.ss_sp != nullptr) {
    return;  // already has one
  }
  const long page = sysconf(_SC_PAGESIZE);
  const std::size_t size = alt_stack_size + static_cast<std::size_t>(page);
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  // The lowest page is a guard: a handler overrunning its stack faults
  // instead of writing over other memory.
  mprotect(memory, static_cast<std::size_t>(page), PROT_NONE);
  stack_t alt{};
  alt.ss_sp = static_cast<char*>(memory) + page;
  alt.ss_size = alt_stack_size;
  alt.ss_flags = 0;
  if (sigaltstack(&alt, nullptr) != 0) munmap(memory, size);
}

std::string installed_crash_dump_folder() { return g_dump_folder; }

void install_crash_handler() {
  const std::string exe_path = executable_path();
  // Without the executable's path there is no installation folder to write
  // into (never the current directory): no report.
  install_crash_handler(exe_path.empty() ? std::string() : crash_dump_folder(exe_path));
}

void install_crash_handler(const std::string& dump_folder) {
  const std::string exe_path = executable_path();
  copy_text(g_exe, sizeof g_exe, exe_path);
  copy_text(g_version, sizeof g_version, app_version());
  if (!exe_path.empty() && !dump_folder.empty() && dump_folder.back() == '/') {
    std::string folder = dump_folder;
    folder.pop_back();  // mkdir wants no trailing '/'
    copy_text(g_dump_folder, sizeof g_dump_folder, folder);
    copy_text(g_dump_prefix, sizeof g_dump_prefix, crash_dump_prefix_in(dump_folder, exe_path, g_version));
  }

  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  g_utc_offset = local.tm_gmtoff;

  // The first backtrace() loads the unwinder library; inside a handler that
  // loading would not be safe.
  void* warm_up[2];
  backtrace(warm_up, 2);

  install_crash_stack_for_this_thread();

  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (const int sig : fatal_signals) sigaction(sig, &action, nullptr);
}

}  // namespace morvel
