// A program for tests: records how it was started, then waits to be ended.
//
// The record, "<own file name>.args", goes to $ARGV_RECORD_DIR or else to the
// working folder; it holds the working folder and then every argument, each
// followed by a zero byte, and appears whole (written aside, then renamed).
// Its environment, each entry followed by a zero byte, is in "<own file
// name>.env" by the time the record appears.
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

extern char** environ;

namespace {

std::string g_closed;

// The text written aside and renamed into place, so it appears whole.
bool write_whole(const std::string& file, const std::string& text) {
  const std::string aside = file + "." + std::to_string(::getpid());
  FILE* f = ::fopen(aside.c_str(), "wb");
  if (!f) return false;
  ::fwrite(text.data(), 1, text.size(), f);
  ::fclose(f);
  return ::rename(aside.c_str(), file.c_str()) == 0;
}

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

  std::string env;
  for (char** e = environ; e && *e; ++e) env += std::string(*e) + '\0';
  if (!write_whole(dir + "/" + self + ".env", env)) return 3;
  std::string text = std::string(cwd) + '\0';
  for (int i = 0; i < argc; ++i) text += std::string(argv[i]) + '\0';
  if (!write_whole(record, text)) return 3;

  // Bounded, so a test that fails to end it leaves nothing running for long.
  for (int i = 0; i < 120; ++i) ::sleep(1);
  return 0;
}
