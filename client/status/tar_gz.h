// A gzip-compressed tar archive (POSIX ustar) written front to back onto a
// file descriptor: regular files only, no links, no owners, nothing a reader
// could unpack outside its folder.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace morvel::status {

class tar_gz_writer_t {
 public:
  // Takes fd over; it is closed by close() or the destructor.
  explicit tar_gz_writer_t(int fd);
  ~tar_gz_writer_t();
  tar_gz_writer_t(const tar_gz_writer_t&) = delete;
  tar_gz_writer_t& operator=(const tar_gz_writer_t&) = delete;

  // One file, mode 0600. False when the name does not fit (see valid_name)
  // or writing fails.
  bool add(const std::string& name, std::string_view data, std::time_t mtime);
  // Ends the archive and flushes it; false when anything failed.
  bool close();

  // A relative name of at most 99 bytes, parts neither empty nor "." or "..".
  static bool valid_name(std::string_view name);

 private:
  bool write(const void* data, std::size_t size);
  void* gz_ = nullptr;
  bool failed_ = false;
};

}  // namespace morvel::status
