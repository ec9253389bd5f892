// One client per user session: an exclusive lock file, and a small shared
// memory object through which a second start finds the first one's main window.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace morvel::app {

// Where the lock lives: a folder only this user can write. In a folder that
// others can write (such as /tmp) anyone could take the lock first and keep
// the client from ever starting.
struct runtime_places_t {
  std::string xdg_runtime_dir;  // $XDG_RUNTIME_DIR, may be empty
  std::string cache_home;       // the user's cache folder ($XDG_CACHE_HOME or ~/.cache), may be empty
  std::string system_run = "/run";
  std::string temp = "/tmp";
  uid_t uid = 0;
};

// $XDG_RUNTIME_DIR when it is this user's own; else <system_run>/orbin_cli for
// root and <cache_home>/orbin for others (<temp>/orbin-<uid> without a usable
// cache folder), created with mode 0700. Empty when no such folder can be had.
std::string runtime_dir(const runtime_places_t& places);
// The same for this process.
std::string runtime_dir();

// An exclusive flock on <dir>/<name>. The kernel drops it when the process
// dies, so a crashed client never blocks the next start.
class instance_lock_t {
 public:
  instance_lock_t(std::string dir, std::string name);
  ~instance_lock_t();
  instance_lock_t(const instance_lock_t&) = delete;
  instance_lock_t& operator=(const instance_lock_t&) = delete;

  // True when this process now holds the lock; false when another one does
  // (or the file cannot be opened).
  bool acquire();
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  std::string path_;
  int fd_ = -1;
};

// The name of a user's shared-memory object: name and the user id, so each
// account on the machine has its own.
std::string user_mapfile_name(const std::string& name, uid_t uid);

// The POSIX shared-memory object (4096 bytes, 0600) whose first 4 bytes hold
// the main window's X11 window id. Only an object of this process's user
// that nobody else can write is published into or read.
class window_mapfile_t {
 public:
  explicit window_mapfile_t(std::string name);
  ~window_mapfile_t();
  window_mapfile_t(const window_mapfile_t&) = delete;
  window_mapfile_t& operator=(const window_mapfile_t&) = delete;

  // Creates the object, or reuses one of this user's, and stores the window
  // id; false when the name is taken by another account.
  bool publish(std::uint32_t window);
  // Unmaps and removes the object.
  void close();

  // What another process of this user published; none when there is no
  // such object.
  static std::optional<std::uint32_t> read(const std::string& name);
  // Removes this user's object left by a process that died without closing it.
  static void remove_stale(const std::string& name);

 private:
  std::string name_;
  int fd_ = -1;
  void* view_ = nullptr;
};

}  // namespace morvel::app
