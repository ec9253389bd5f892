// One private scratch folder per fuzz process, removed at exit, for targets
// whose code under test reads or writes files.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace morvel::fuzz {

inline const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "orbin-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch_dir(), ec);
    });
    return std::filesystem::path(pattern);
  }();
  return dir;
}

}  // namespace morvel::fuzz
