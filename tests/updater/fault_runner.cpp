// Runs one client update with the real engine and kills itself (SIGKILL) at a
// chosen moment, so tests can check what a crash at that moment leaves.
//   fault_runner <folder> <manifest-url> <client-path> <kill-at-report> [<kill-on-log-text>]
// kill-at-report: the n-th progress report (1-based; 0: never). The log text:
// SIGKILL as soon as a log line contains it. Prints "finished" or "failed".
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "updater/auto_update.h"

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const std::string kill_on = argc > 5 ? argv[5] : "";
  const long kill_at = std::strtol(argv[4], nullptr, 10);
  long reports = 0;
  morvel::update_environment_t env;
  env.folder = argv[1];
  if (env.folder.back() != '/') env.folder += '/';
  morvel::auto_update_t engine(
      [&](logger::level_t, const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        if (!kill_on.empty() && line.find(kill_on) != std::string::npos) ::kill(::getpid(), SIGKILL);
      },
      {}, env);
  morvel::update_stauts_t last = morvel::update_stauts_t::checking;
  engine.set_progress([&](morvel::update_stauts_t s, std::uint32_t, std::uint32_t) {
    last = s;
    if (++reports == kill_at) ::kill(::getpid(), SIGKILL);
  });
  engine.finish_run("", argv[2], morvel::find_program_process(argv[3]), argv[3]);
  std::printf("%s\n", last == morvel::update_stauts_t::finished ? "finished" : "failed");
  return 0;
}
