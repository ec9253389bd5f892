// Reading a file whole without exceptions: a stream throws from inside its
// buffer when the system's read fails (a folder given as a file, a /proc file
// of a process that ends meanwhile), past every check of the stream's state.
#pragma once

#include <filesystem>
#include <string>

namespace morvel {

// The whole content of file into out; false when it cannot be opened or a
// read fails (out then holds nothing).
bool read_whole_file(const std::filesystem::path& file, std::string& out);

// As above, the empty text on any failure.
std::string read_whole_file(const std::filesystem::path& file);

}  // namespace morvel
