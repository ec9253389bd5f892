// What the update engine, its manifest reader and the updater window share.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace morvel {

// Progress of an update run, one byte; 4 is not used.
enum class update_stauts_t : std::uint8_t {
  checking = 0,
  downloading = 1,
  replacing = 2,
  finished = 3,
  failed = 5,
};

// Called with the status and the counters (current, total) as a run goes on.
using progress_func_t = std::function<void(update_stauts_t, std::uint32_t current, std::uint32_t total)>;

// One manifest entry.
struct update_file_t {
  std::string name;        // the name attribute as written
  std::string local_path;  // the installed file
  std::string temp_path;   // its downloaded copy below UpdateTemp/
  std::string url;         // base + the url attribute
  std::string ver;
  std::uint32_t crc = 0;
  std::string sha256;      // lower-case hex; empty in an unsigned manifest
  std::uint64_t time = 0;
  bool del = false;
};

}  // namespace morvel
