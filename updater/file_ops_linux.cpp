#include "updater/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace morvel {

namespace {

struct fd_t {
  int fd = -1;
  explicit fd_t(int f) : fd(f) {}
  ~fd_t() {
    if (fd >= 0) ::close(fd);
  }
  fd_t(const fd_t&) = delete;
  fd_t& operator=(const fd_t&) = delete;
};

bool write_all(int fd, const unsigned char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool looks_like_program(int fd) {
  unsigned char head[4] = {};
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  if (n >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') return true;
  return n >= 2 && head[0] == '#' && head[1] == '!';
}

void sync_folder(const std::filesystem::path& file) {
  const std::filesystem::path dir = file.parent_path().empty() ? "." : file.parent_path();
  const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    ::fsync(d);
    ::close(d);
  }
}

}  // namespace

std::string error_text(int err) { return std::strerror(err); }

int copy_over(const std::filesystem::path& from, const std::filesystem::path& to, bool probe) {
  // lstat: a link standing at the target's name is replaced by the file, never
  // written through, and its target's mode is not taken over.
  struct stat target {};
  const bool exists = ::lstat(to.c_str(), &target) == 0;
  const bool regular = exists && S_ISREG(target.st_mode);
  if (exists && probe && !S_ISLNK(target.st_mode)) {
    // The test an overwrite in place would fail: a running program, a folder,
    // a file we may not write.
    const int probe = ::open(to.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (probe < 0) return errno;
    ::close(probe);
  }
  fd_t in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.fd < 0) return errno;
  // The permission bits only: a set-user-id or set-group-id bit is never
  // carried over to new content.
  const mode_t mode = regular ? (target.st_mode & 0777) : (looks_like_program(in.fd) ? 0755 : 0644);

  const std::filesystem::path staging = to.string() + ".~copy" + backup_suffix;
  ::unlink(staging.c_str());
  int err = 0;
  {
    fd_t out(::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.fd < 0) return errno;
    constexpr std::size_t block = 1 << 20;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[block]);
    for (;;) {
      const ssize_t n = ::read(in.fd, buffer.get(), block);
      if (n < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      if (n == 0) break;
      if (!write_all(out.fd, buffer.get(), static_cast<std::size_t>(n))) {
        err = errno;
        break;
      }
    }
    if (!err && ::fchmod(out.fd, mode) != 0) err = errno;
    if (!err && ::fsync(out.fd) != 0) err = errno;
    const int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0 && !err) err = errno;
  }
  if (!err && ::rename(staging.c_str(), to.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(staging.c_str());
    return err;
  }
  sync_folder(to);
  return 0;
}

int make_backup(const std::filesystem::path& to, const std::filesystem::path& backup) {
  if (::link(to.c_str(), backup.c_str()) == 0) {
    sync_folder(backup);
    return 0;
  }
  const int link_err = errno;
  if (link_err == ENOENT || link_err == EEXIST) return link_err;
  if (::rename(to.c_str(), backup.c_str()) != 0) return errno;
  sync_folder(backup);
  return 0;
}

int write_whole_file(const std::filesystem::path& path, const void* data, std::size_t size) {
  // A new file only: whatever stands at the name (a planted link included) is
  // an error, never a target.
  fd_t out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (out.fd < 0) return errno;
  if (!write_all(out.fd, static_cast<const unsigned char*>(data), size)) return errno;
  if (::fchmod(out.fd, 0644) != 0) return errno;
  const int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0) return errno;
  return 0;
}


int claim_private_folder(const std::filesystem::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) return ::chmod(folder.c_str(), 0700) == 0 ? 0 : errno;
    // Not ours, or not a folder (a planted link): it goes, and ours takes its place.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (ec) return ec.value();
  } else if (errno != ENOENT) {
    return errno;
  }
  if (::mkdir(folder.c_str(), 0700) != 0) return errno;
  return 0;
}

}  // namespace morvel
