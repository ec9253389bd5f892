/*
 * Finds the running program's folder by reading the /proc/self/exe link, and makes sure the
 * program files folder exists.
 */
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/config/paths.h"

namespace morvel {

std::string read_exe_link(const std::string& link) {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  // A target that fills the whole 4096-byte buffer may have been cut off, so it is treated as
  // unreadable, like a failed read.
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return {};
  buf.resize(static_cast<std::size_t>(n));
  constexpr std::string_view deleted = " (deleted)";
  // The length check keeps a path that is nothing but " (deleted)" from becoming empty.
  if (buf.size() > deleted.size() && buf.ends_with(deleted)) buf.resize(buf.size() - deleted.size());
  return buf;
}

std::string executable_path() { return read_exe_link("/proc/self/exe"); }

std::string module_dir() {
  const std::string exe = executable_path();
  const auto slash = exe.rfind('/');
  if (slash == std::string::npos) return {};
  return exe.substr(0, slash + 1);
}

std::string program_files_dir() {
  const std::string dir = "/opt/";
  std::error_code ec;
  // A failure to create the folder is ignored, and the path is returned anyway.
  std::filesystem::create_directories(dir, ec);
  return dir;
}

}  // namespace morvel
