/*
 * Writes a download straight to disk while keeping its byte count, CRC-32 and SHA-256 in step with
 * what the file holds. A restart empties the file and resets all three sums, so a download that
 * begins again is summed from its first byte. After close, every write or restart returns an EBADF
 * error text.
 */
#include "updater/file_sink.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace morvel {

namespace {

std::string write_error(int err) { return "write file error[" + std::to_string(err) + "]"; }

}  // namespace

file_sink_t::file_sink_t(std::string path) : path_(std::move(path)) {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd_ < 0) throw std::runtime_error(write_error(errno));
}

file_sink_t::~file_sink_t() { close(); }

std::string file_sink_t::restart() {
  if (fd_ < 0) return write_error(EBADF);
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return write_error(errno);
  size_ = 0;
  crc_ = 0;
  sha_.reset();
  return {};
}

std::string file_sink_t::write(const std::uint8_t* data, std::size_t size) {
  if (fd_ < 0) return write_error(EBADF);
  // Summed only once written: what the sums cover is what the file holds.
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd_, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      // A short write would leave bytes on disk the sums do not cover.
      if (done > 0 && ::ftruncate(fd_, static_cast<off_t>(size_)) == 0) ::lseek(fd_, static_cast<off_t>(size_), SEEK_SET);
      return write_error(err);
    }
    done += static_cast<std::size_t>(n);
  }
  // The sums and size advance only after every byte of the chunk is on disk, so a failed write
  // leaves them as they were.
  crc_ = libdeflate_crc32(crc_, data, size);
  sha_.update(data, size);
  size_ += size;
  return {};
}

std::string file_sink_t::close() {
  if (fd_ < 0) return {};
  const int fd = fd_;
  // Marked closed before closing, so the destructor's later close does nothing even when this one
  // fails.
  fd_ = -1;
  if (::close(fd) != 0) return write_error(errno);
  return {};
}

}  // namespace morvel
