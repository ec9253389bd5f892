// CPU time of one look for a process by name, with the machine's processes
// and then with `extra` more (sleeping children of this program): the
// client's name-keeping watch against a fresh read of every process's name
// (the reference, what a plain look costs). Prints one line per case and a
// machine-readable line per case for the bench table.
// Usage: process_watch_bench [extra, default 1000] [looks, default 200]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/sys/process.h"

namespace {

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

template <typename F>
double per_look_us(int looks, F&& look) {
  look();  // the first look reads every name once
  const double start = cpu_seconds();
  for (int i = 0; i < looks; ++i) look();
  return (cpu_seconds() - start) / looks * 1e6;
}

struct result_t {
  double watch_us;
  double plain_us;
};

result_t measure(int looks) {
  morvel::process_name_watch_t watch;
  const char* name = "orbin_no_such_process";
  // Past the watch's settle time, so the ids it keeps are not read again.
  watch.exists(name);
  ::sleep(6);
  const double w = per_look_us(looks, [&] { watch.exists(name); });
  const double p = per_look_us(looks, [&] { morvel::process_exists(name); });
  return {w, p};
}

}  // namespace

int main(int argc, char** argv) {
  const int extra = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int looks = argc > 2 ? std::atoi(argv[2]) : 200;
  const result_t base = measure(looks);
  std::vector<pid_t> children;
  for (int i = 0; i < extra; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::pause();
      ::_exit(0);
    }
    if (pid > 0) children.push_back(pid);
  }
  const result_t crowded = measure(looks);
  for (pid_t pid : children) ::kill(pid, SIGKILL);
  for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
  std::printf("machine's processes: watch %.1f us per look, every name read %.1f us\n", base.watch_us, base.plain_us);
  std::printf("%zu more processes: watch %.1f us per look, every name read %.1f us\n", children.size(),
              crowded.watch_us, crowded.plain_us);
  // Machine-readable lines for scripts/bench.sh.
  std::printf("base %.1f %.1f\n", base.watch_us, base.plain_us);
  std::printf("crowded %zu %.1f %.1f\n", children.size(), crowded.watch_us, crowded.plain_us);
  return 0;
}
