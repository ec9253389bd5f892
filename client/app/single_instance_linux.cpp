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

namespace {

// A real folder (not a link) of this user that nobody else can write into.
bool private_folder(const std::string& dir, uid_t uid) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 022) == 0;
}

// dir, created when missing; only when it ends up private.
std::string make_private_folder(const std::string& dir, uid_t uid) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return private_folder(dir, uid) ? dir : std::string();
}

}  // namespace

std::string runtime_dir(const runtime_places_t& places) {
  if (!places.xdg_runtime_dir.empty() && private_folder(places.xdg_runtime_dir, places.uid)) {
    return places.xdg_runtime_dir;
  }
  // Not /run/orbin: that folder holds the update service's socket, which every user must reach.
  if (places.uid == 0) return make_private_folder(places.system_run + "/orbin_cli", places.uid);
  if (!places.cache_home.empty() && (::mkdir(places.cache_home.c_str(), 0700) == 0 || errno == EEXIST)) {
    if (std::string dir = make_private_folder(places.cache_home + "/orbin", places.uid); !dir.empty()) return dir;
  }
  // A user without a home: a folder of its own name in the shared temporary
  // folder, used only when it is really this user's.
  return make_private_folder(places.temp + "/orbin-" + std::to_string(places.uid), places.uid);
}

std::string runtime_dir() {
  runtime_places_t places;
  places.uid = ::geteuid();
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR")) places.xdg_runtime_dir = dir;
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/') {
    places.cache_home = cache;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    places.cache_home = std::string(home) + "/.cache";
  }
  return runtime_dir(places);
}

instance_lock_t::instance_lock_t(std::string dir, std::string name)
    : path_(dir.empty() ? std::string() : dir + "/" + name) {}

instance_lock_t::~instance_lock_t() { release(); }

bool instance_lock_t::acquire() {
  if (fd_ >= 0) return true;
  if (path_.empty()) return false;  // no private folder: no lock anywhere else either
  int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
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

std::string user_mapfile_name(const std::string& name, uid_t uid) { return name + "-" + std::to_string(uid); }

namespace {

// An object this user made and nobody else can write: one another account
// made first by our name would name a window of its choosing.
bool own_object(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

}  // namespace

bool window_mapfile_t::publish(std::uint32_t window) {
  if (!view_) {
    int fd = ::shm_open(shm_path(name_).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) {
      // Ours from a run that ended without closing it is reused; anyone
      // else's is refused.
      fd = ::shm_open(shm_path(name_).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
      if (fd >= 0 && !own_object(fd)) {
        ::close(fd);
        return false;
      }
    }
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
  int fd = ::shm_open(shm_path(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::uint32_t> result;
  if (own_object(fd) && ::fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(std::uint32_t))) {
    void* view = ::mmap(nullptr, sizeof(std::uint32_t), PROT_READ, MAP_SHARED, fd, 0);
    if (view != MAP_FAILED) {
      std::uint32_t window = 0;
      std::memcpy(&window, view, sizeof window);
      result = window;
      ::munmap(view, sizeof(std::uint32_t));
    }
  }
  ::close(fd);
  return result;
}

void window_mapfile_t::remove_stale(const std::string& name) {
  const int fd = ::shm_open(shm_path(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
  if (fd < 0) return;
  const bool ours = own_object(fd);
  ::close(fd);
  if (ours) ::shm_unlink(shm_path(name).c_str());
}

}  // namespace morvel::app
