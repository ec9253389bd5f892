// A program for tests: records how it was started, then waits to be ended.
//
// The record, "<own file name>.args", goes to $ARGV_RECORD_DIR or else to the
// working folder; it holds the working folder and then every argument, each
// followed by a zero byte, and appears whole (written aside, then renamed).
// SIGTERM leaves "<own file name>.closed" beside it and ends the program, so a
// test can tell a program that closed from one that was killed.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

std::string g_closed;

void on_term(int) {
  const int fd = ::open(g_closed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) ::close(fd);
  ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  char cwd[PATH_MAX] = {};
  if (!::getcwd(cwd, sizeof cwd)) return 2;
  const char* dir_env = ::getenv("ARGV_RECORD_DIR");
  const std::string dir = dir_env && *dir_env ? dir_env : cwd;
  std::string self = argv[0];
  self = self.substr(self.rfind('/') == std::string::npos ? 0 : self.rfind('/') + 1);
  const std::string record = dir + "/" + self + ".args";
  g_closed = dir + "/" + self + ".closed";
  ::signal(SIGTERM, on_term);

  std::string text = std::string(cwd) + '\0';
  for (int i = 0; i < argc; ++i) text += std::string(argv[i]) + '\0';
  const std::string aside = record + "." + std::to_string(::getpid());
  FILE* f = ::fopen(aside.c_str(), "wb");
  if (!f) return 3;
  ::fwrite(text.data(), 1, text.size(), f);
  ::fclose(f);
  ::rename(aside.c_str(), record.c_str());

  // Bounded, so a test that fails to end it leaves nothing running for long.
  for (int i = 0; i < 120; ++i) ::sleep(1);
  return 0;
}
