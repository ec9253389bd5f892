// One client per user session: an exclusive lock file, and a small shared
// memory object through which a second start finds the first one's main window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace morvel::app {

// $XDG_RUNTIME_DIR when set and usable, else /tmp.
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

// The POSIX shared-memory object (4096 bytes) whose first 4 bytes hold the
// main window's X11 window id.
class window_mapfile_t {
 public:
  explicit window_mapfile_t(std::string name);
  ~window_mapfile_t();
  window_mapfile_t(const window_mapfile_t&) = delete;
  window_mapfile_t& operator=(const window_mapfile_t&) = delete;

  // Creates (or reuses) the object and stores the window id.
  bool publish(std::uint32_t window);
  // Unmaps and removes the object.
  void close();

  // What another process published; none when there is no object.
  static std::optional<std::uint32_t> read(const std::string& name);
  // Removes an object left by a process that died without closing it.
  static void remove_stale(const std::string& name);

 private:
  std::string name_;
  int fd_ = -1;
  void* view_ = nullptr;
};

}  // namespace morvel::app
