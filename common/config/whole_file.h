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

// As read_whole_file, but only a regular file of at most max_bytes: a FIFO,
// a device or a folder placed where a settings file belongs is refused
// without waiting for a writer, so a reader never hangs on one.
bool read_regular_file(const std::filesystem::path& file, std::string& out, std::size_t max_bytes);

}  // namespace morvel
