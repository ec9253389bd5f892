// The version our programs carry in an ELF note, and reading it back.
//
// The note lives in the section ".note.orbin.version": owner "orbin", type 1,
// description the version text with its terminating zero ("1.0.0.1").
// orbin_version_note(<target>) of version_note.cmake adds it to a program.
#pragma once

#include <string>

namespace morvel {

inline constexpr const char* version_note_owner = "orbin";
inline constexpr unsigned version_note_type = 1;

// The version text of an ELF file's version note, commas turned into full
// stops and spaces removed ("1, 2, 3, 4" -> "1.2.3.4"); "0.0.0.0" for a file
// that cannot be read, is no ELF file or carries no such note.
std::string file_version(const std::string& path);

// file_version of the running executable.
std::string app_version();

}  // namespace morvel
