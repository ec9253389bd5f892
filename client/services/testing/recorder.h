// Helpers around the argv_recorder program (ARGV_RECORDER): copies of it under
// chosen names and folders, and the records they leave.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/sys/process.h"
#include "common/testing/files.h"

namespace morvel::testing {

namespace fs = std::filesystem;

// A fresh folder below the temporary folder, removed with the object.
class temp_dir_t {
 public:
  explicit temp_dir_t(const std::string& tag) {
    static int counter = 0;
    path_ = fs::temp_directory_path() /
            ("orbin-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~temp_dir_t() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  fs::path path_;
};

// A name no other test or program uses.
inline std::string unique_name(const std::string& stem) {
  static int counter = 0;
  return stem + "_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

inline fs::path install_recorder(const fs::path& dir, const std::string& name) {
  fs::create_directories(dir);
  const fs::path target = dir / name;
  fs::copy_file(ARGV_RECORDER, target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  return target;
}

// The words of a text, each followed by a zero byte.
inline std::vector<std::string> zero_separated(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\0') continue;
    out.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  return out;
}

// The working folder, arguments and environment of a recorded start, once
// the record ("<name>.args", its environment beside it in "<name>.env") is
// there (bounded wait); none when it never appears.
struct record_t {
  std::string cwd;
  std::vector<std::string> argv;
  std::vector<std::string> env;
  // The value of an environment variable; none when it is not set.
  std::optional<std::string> env_value(const std::string& name) const {
    for (const auto& e : env) {
      if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=') {
        return e.substr(name.size() + 1);
      }
    }
    return std::nullopt;
  }
};
inline std::optional<record_t> wait_record(const fs::path& file, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(file)) {
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto words = zero_separated(read_file(file));
  record_t r;
  if (!words.empty()) {
    r.cwd = words.front();
    r.argv.assign(words.begin() + 1, words.end());
  }
  fs::path env_file = file;
  r.env = zero_separated(read_file(env_file.replace_extension(".env")));
  return r;
}

// Waits (bounded) until the number of processes with that name is count.
inline bool wait_count(const std::string& name, std::size_t count,
                       std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::size_t n = 0;
    for (const auto& [pid, proc] : list_processes()) n += proc == name;
    if (n == count) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Ends every process of a test's own name; with a folder, only those whose
// program lies in it, so a program of the same name elsewhere lives on.
inline void end_all(const std::string& name, const fs::path& folder = {}) {
  for (const auto& [pid, proc] : list_processes()) {
    if (proc != name) continue;
    if (!folder.empty()) {
      std::error_code ec;
      const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
      if (ec || exe.parent_path() != folder) continue;
    }
    ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
}

}  // namespace morvel::testing
