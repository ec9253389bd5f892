/*
 * Builds a crash report's path from the executable path, the version and a local time: the
 * executable's folder plus "Dump/", the program name, the version in brackets, a dash, then a
 * YYYYMMDDhhmmss stamp and ".dmp". The prefix helpers also serve install time, while
 * crash_dump_path formats the stamp from a std::tm.
 */
#include <cstdio>

#include "common/crash/crash_handler.h"

namespace morvel {

namespace {

std::string::size_type last_separator(const std::string& path) { return path.find_last_of('/'); }

}  // namespace

std::string crash_dump_folder(const std::string& exe_path) {
  const auto slash = last_separator(exe_path);
  // With no '/', the folder is empty, so "orbin_cli" gives the relative "Dump/".
  const std::string folder = slash == std::string::npos ? std::string() : exe_path.substr(0, slash + 1);
  return folder + "Dump/";
}

std::string crash_dump_program_name(const std::string& exe_path) {
  const auto slash = last_separator(exe_path);
  if (slash == std::string::npos) return "Crash";
  std::string name = exe_path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  // Only the part after the last dot is cut: "a.tar.gz" gives "a.tar".
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

std::string crash_dump_prefix_in(const std::string& folder, const std::string& exe_path, const std::string& version) {
  return folder + crash_dump_program_name(exe_path) + "[" + (version.empty() ? std::string("0.0.0.0") : version) +
         "]-";
}

std::string crash_dump_prefix(const std::string& exe_path, const std::string& version) {
  return crash_dump_prefix_in(crash_dump_folder(exe_path), exe_path, version);
}

std::string crash_dump_path(const std::string& exe_path, const std::string& version, const std::tm& local) {
  char stamp[80];  // room for any int the fields may hold
  // The std::tm fields are shifted back to calendar numbers: year plus 1900 and month plus 1.
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d.dmp", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return crash_dump_prefix(exe_path, version) + stamp;
}

}  // namespace morvel
