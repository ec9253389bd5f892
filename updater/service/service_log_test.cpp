// The service's lines on standard error: with their journal priority when
// systemd connected it to the journal, plain otherwise.
#include "updater/service/service_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/testing/files.h"

namespace morvel::update_service {
namespace {

// Every level, built into a line whose message itself contains "] [error] ", must give its own
// priority.
TEST(ServiceLog, JournalPriorityFromTheLevel) {
  struct case_t {
    logger::level_t level;
    const char* prefix;
  } cases[] = {
      {logger::level_t::trace, "<7>"},   {logger::level_t::debug, "<7>"}, {logger::level_t::info, "<6>"},
      {logger::level_t::notice, "<5>"},  {logger::level_t::warning, "<4>"}, {logger::level_t::error, "<3>"},
      {logger::level_t::critical, "<2>"},
  };
  for (const auto& c : cases) {
    // A message that itself looks like another level changes nothing.
    EXPECT_EQ(journal_prefix(logger::logger_t::build_line(0, c.level, "x] [error] y")), c.prefix);
  }
  // Text not starting with '[', and the empty line, get no prefix.
  EXPECT_EQ(journal_prefix("plain text\n"), "");
  EXPECT_EQ(journal_prefix(""), "");
}

// Points standard error at a temporary file named after the pid for one test, keeping a duplicate
// of the old descriptor in saved_ for TearDown.
class StderrToFile : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = std::filesystem::temp_directory_path() / ("service_log_" + std::to_string(::getpid()));
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  // Restores standard error before removing the file, and unsets JOURNAL_STREAM so later tests see
  // no journal.
  void TearDown() override {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::unsetenv("JOURNAL_STREAM");
    std::filesystem::remove(file_);
  }
  std::string written() { return testing::read_file(file_); }

  std::filesystem::path file_;
  int saved_ = -1;
};

// A fresh sink per call, because a sink decides on the journal when made; the first JOURNAL_STREAM
// names the file's inode plus one, so only the second line carries "<3>".
TEST_F(StderrToFile, PrefixOnlyOnTheJournalsStream) {
  struct stat st {};
  ASSERT_EQ(::fstat(STDERR_FILENO, &st), 0);
  const std::string line = logger::logger_t::build_line(0, logger::level_t::error, "refused");

  ::setenv("JOURNAL_STREAM", (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1)).c_str(), 1);
  service_log_sink("")(line);  // another stream: a terminal or a file
  ::setenv("JOURNAL_STREAM", (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).c_str(), 1);
  service_log_sink("")(line);
  EXPECT_EQ(written(), line + "<3>" + line);
}

}  // namespace
}  // namespace morvel::update_service
