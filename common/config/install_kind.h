// Which kind of installation a program runs from.
//
// A portable folder belongs to the one user who runs it and keeps every file
// beside the programs. A system installation (the Debian package) belongs to
// root: its folder is writable by nobody else, operator settings live in
// /etc/orbin and each user's own state lives in that user's XDG folders. The
// package installs a marker file to say so; nothing is guessed from paths.
#pragma once

#include <string>

namespace morvel {

enum class install_kind_t { portable, system };

// The marker, relative to the installation folder.
inline constexpr const char* system_install_marker = "config/system-install";

// Operator settings of a system installation.
inline constexpr const char* system_etc_dir = "/etc/orbin/";

// A system installation when <install_dir>/config/system-install is a regular
// file owned by root (a marker anyone else could plant means nothing).
// install_dir ends in '/'.
install_kind_t install_kind_of(const std::string& install_dir);

// The kind of the running program's installation (module_dir()).
install_kind_t install_kind();

}  // namespace morvel
