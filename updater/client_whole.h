// Whether the installed client can start as it is, which decides whether a
// failed update run needs the user (its failure window) or only the log.
#pragma once

#include <string>

namespace morvel {

// The program at path is a regular, executable file with a whole program
// header: an ELF file at least as long as its header's program and section
// tables reach (a cut copy is not), or a script ("#!").
bool client_whole(const std::string& path);

}  // namespace morvel
