// A regular file below the served folder, open for sending.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include <sys/stat.h>

namespace morvel::page {

class file_source_t {
 public:
  file_source_t() = default;
  file_source_t(const file_source_t&) = delete;
  file_source_t& operator=(const file_source_t&) = delete;
  file_source_t(file_source_t&& other) noexcept;
  file_source_t& operator=(file_source_t&& other) noexcept;
  ~file_source_t();

  // Opens `relative` (no leading '/', no "..") below `root`, which must be
  // canonical; `root_fd` is `root` opened with open_folder(). Succeeds only
  // for a regular file that, with every symbolic link resolved, still lies
  // inside `root`.
  bool open_beneath(const std::filesystem::path& root, int root_fd, const std::string& relative);

  // A descriptor of the folder for open_beneath (kept open by the caller,
  // closed with close_folder); -1 when it cannot be opened.
  static int open_folder(const std::filesystem::path& root);
  static void close_folder(int fd);

  bool is_open() const { return fd_ >= 0; }
  // Opened without following any symbolic link: the file is `root`/`relative`.
  bool reached_literally() const { return literal_; }
  std::uint64_t size() const { return size_; }
  // What fstat said of the open file.
  const struct stat& status() const { return status_; }
  void close();

  // The absolute path of the open file, links resolved; empty when unknown.
  std::string real_path() const;

  // Reads up to `count` bytes at `offset`; returns the count read, 0 at the
  // end of the file, -1 on error (errno set).
  long read_at(char* buffer, std::size_t count, std::uint64_t offset) const;

  // Sends up to `count` bytes from `offset` straight to a socket and advances
  // `offset`; returns the count sent, 0 when the file ended early, -1 with
  // errno (EAGAIN when the socket is full).
  long send_to(int socket_fd, std::uint64_t& offset, std::size_t count) const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  bool literal_ = false;
  struct stat status_ {};
};

}  // namespace morvel::page
