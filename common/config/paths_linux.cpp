#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/config/paths.h"

namespace morvel {

std::string module_dir() {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return {};
  buf.resize(static_cast<std::size_t>(n));
  const auto slash = buf.rfind('/');
  if (slash == std::string::npos) return {};
  // A replaced executable reads as "<path> (deleted)"; the folder is unaffected.
  return buf.substr(0, slash + 1);
}

std::string program_files_dir() {
  const std::string dir = "/opt/";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

}  // namespace morvel
