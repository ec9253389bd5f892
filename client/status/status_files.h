// Reading what the status report shows, without writing, following a link
// where a program would, or waiting on a FIFO.
#pragma once

#include <cstdint>
#include <string>

namespace morvel::status {

enum class file_state_t { read, missing, unreadable };

// A regular file of at most max_bytes, whole.
file_state_t read_small_file(const std::string& path, std::string& out, std::size_t max_bytes);

bool file_exists(const std::string& path);

// Files in folder (not below it) and their bytes; links are not followed.
struct folder_usage_t {
  file_state_t state = file_state_t::missing;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};
folder_usage_t folder_usage(const std::string& folder);

// "name (uid N)" of this process's user.
std::string user_description();

}  // namespace morvel::status
