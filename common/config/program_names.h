// File names of the programs of an installation folder. This platform's
// executables carry no extension; every place that names a program takes its
// name from here.
#pragma once

namespace morvel::program_names {

inline constexpr const char* client = "orbin_cli";
inline constexpr const char* updater = "update";
inline constexpr const char* vantor = "Vantor";

}  // namespace morvel::program_names
