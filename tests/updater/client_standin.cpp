// Stands in for the client in the updater's end-to-end tests: notes each start
// (its pid and arguments) in client_runs.log beside itself; started by the
// updater ("--update <pid>") it keeps running, as the client would, until it
// is ended (at most five minutes).
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  std::string self = argv[0];
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) self.assign(buf, static_cast<std::size_t>(n));
  const std::string folder = self.substr(0, self.rfind('/') + 1);
  if (FILE* f = std::fopen((folder + "client_runs.log").c_str(), "a")) {
    std::fprintf(f, "%d", static_cast<int>(::getpid()));
    for (int i = 1; i < argc; ++i) std::fprintf(f, " %s", argv[i]);
    std::fprintf(f, "\n");
    std::fclose(f);
  }
  if (argc >= 2 && std::string(argv[1]) == "--update") {
    for (int i = 0; i < 300; ++i) ::sleep(1);
  }
  return 0;
}
