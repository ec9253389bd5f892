#include "client/browser/page_server/file_source.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace morvel::page {
namespace {

// O_NONBLOCK keeps a FIFO placed in the folder from blocking an I/O thread;
// it changes nothing for regular files.
constexpr int open_flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

bool inside(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

// Fast path: the kernel resolves the path and refuses, atomically, any step
// that would leave `root` (EXDEV), including absolute symbolic links.
// With RESOLVE_NO_SYMLINKS it fails with ELOOP at the first link instead.
int open_resolved_beneath(int root_fd, const std::string& relative, std::uint64_t more = 0) {
  if (root_fd < 0) {
    errno = ENOSYS;  // let the slow path decide
    return -1;
  }
  open_how how{};
  how.flags = static_cast<std::uint64_t>(open_flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | more;
  return static_cast<int>(::syscall(SYS_openat2, root_fd, relative.c_str(), &how, sizeof how));
}

// Slow path for what the fast one cannot decide (an absolute link that may
// still point inside the folder, or a kernel without openat2): resolve every
// link, check the result is inside, open the result without following links.
int open_canonical_beneath(const std::filesystem::path& root, const std::string& relative) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(root / relative, ec);
  if (ec || !inside(real.native(), root.native())) {
    errno = ENOENT;
    return -1;
  }
  return ::open(real.c_str(), open_flags | O_NOFOLLOW);
}

}  // namespace

file_source_t::file_source_t(file_source_t&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)),
      literal_(std::exchange(other.literal_, false)), status_(other.status_) {}

file_source_t& file_source_t::operator=(file_source_t&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
    literal_ = std::exchange(other.literal_, false);
    status_ = other.status_;
  }
  return *this;
}

file_source_t::~file_source_t() { close(); }

void file_source_t::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
  literal_ = false;
}

int file_source_t::open_folder(const std::filesystem::path& root) {
  return ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

void file_source_t::close_folder(int fd) {
  if (fd >= 0) ::close(fd);
}

bool file_source_t::open_beneath(const std::filesystem::path& root, int root_fd, const std::string& relative) {
  close();
  if (relative.empty() || relative.front() == '/') return false;
  // Most files are reached without a link: then the file is the one the
  // path names, and nobody need ask the kernel where it really is.
  int fd = open_resolved_beneath(root_fd, relative, RESOLVE_NO_SYMLINKS);
  literal_ = fd >= 0;
  if (fd < 0 && errno == ELOOP) fd = open_resolved_beneath(root_fd, relative);
  if (fd < 0 && (errno == EXDEV || errno == ENOSYS || errno == EPERM)) {
    fd = open_canonical_beneath(root, relative);
  }
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  size_ = static_cast<std::uint64_t>(st.st_size);
  status_ = st;
  return true;
}

std::string file_source_t::real_path() const {
  if (fd_ < 0) return std::string();
  const std::string link = "/proc/self/fd/" + std::to_string(fd_);
  std::string path(4096, '\0');
  const ssize_t n = ::readlink(link.c_str(), path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return std::string();
  path.resize(static_cast<std::size_t>(n));
  return path;
}

long file_source_t::read_at(char* buffer, std::size_t count, std::uint64_t offset) const {
  for (;;) {
    const ssize_t n = ::pread(fd_, buffer, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

long file_source_t::send_to(int socket_fd, std::uint64_t& offset, std::size_t count) const {
  off_t off = static_cast<off_t>(offset);
  for (;;) {
    const ssize_t n = ::sendfile(socket_fd, fd_, &off, count);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) offset = static_cast<std::uint64_t>(off);
    return static_cast<long>(n);
  }
}

}  // namespace morvel::page
