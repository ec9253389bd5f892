// Where the program's files live: the installation folder, joining relative
// paths onto it, and the program files folder.
#pragma once

#include <string>

namespace morvel {

// Target of an executable link such as /proc/<pid>/exe; a program replaced or
// removed on disk (an update) still gives its path, without the kernel's
// " (deleted)" mark. Empty when the link cannot be read.
std::string read_exe_link(const std::string& link);

// Full path of the running executable.
std::string executable_path();

// Folder of the running executable (from /proc/self/exe), ending in '/'.
// Empty when the link cannot be read.
std::string module_dir();

// base and tail joined by one '/': backslashes in tail become '/', and no
// separator is inserted when base or tail is empty or base already ends in
// ':', '/' or '\'.
std::string join_path(const std::string& base, const std::string& tail);

// path without its root: a leading drive ("C:") or network root name
// ("//server") and any leading run of '/' and '\' are removed, so an absolute
// path names a file below the installation folder.
std::string relative_part(const std::string& path);

// The folder for installed programs ("/opt/"), created when missing, ending in '/'.
std::string program_files_dir();

}  // namespace morvel
