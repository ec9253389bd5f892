#include "client/app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "client/app/app_names.h"

namespace morvel::app {

namespace {
std::string shm_path(const std::string& name) { return "/" + name; }
}  // namespace

std::string runtime_dir() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir && *dir && ::access(dir, W_OK | X_OK) == 0) return dir;
  return "/tmp";
}

instance_lock_t::instance_lock_t(std::string dir, std::string name)
    : path_(dir + "/" + name) {}

instance_lock_t::~instance_lock_t() { release(); }

bool instance_lock_t::acquire() {
  if (fd_ >= 0) return true;
  int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void instance_lock_t::release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

window_mapfile_t::window_mapfile_t(std::string name) : name_(std::move(name)) {}

window_mapfile_t::~window_mapfile_t() {
  if (view_) ::munmap(view_, mapfile_size);
  if (fd_ >= 0) ::close(fd_);
}

bool window_mapfile_t::publish(std::uint32_t window) {
  if (!view_) {
    int fd = ::shm_open(shm_path(name_).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (::ftruncate(fd, mapfile_size) != 0) {
      ::close(fd);
      return false;
    }
    void* view = ::mmap(nullptr, mapfile_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
      ::close(fd);
      return false;
    }
    fd_ = fd;
    view_ = view;
  }
  std::memcpy(view_, &window, sizeof window);
  return true;
}

void window_mapfile_t::close() {
  if (view_) {
    ::munmap(view_, mapfile_size);
    view_ = nullptr;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    ::shm_unlink(shm_path(name_).c_str());
  }
}

std::optional<std::uint32_t> window_mapfile_t::read(const std::string& name) {
  int fd = ::shm_open(shm_path(name).c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::uint32_t> result;
  if (::fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(std::uint32_t))) {
    void* view = ::mmap(nullptr, mapfile_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view != MAP_FAILED) {
      std::uint32_t window = 0;
      std::memcpy(&window, view, sizeof window);
      result = window;
      ::munmap(view, mapfile_size);
    }
  }
  ::close(fd);
  return result;
}

void window_mapfile_t::remove_stale(const std::string& name) {
  ::shm_unlink(shm_path(name).c_str());
}

}  // namespace morvel::app
