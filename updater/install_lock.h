// One updater per installation: two at once delete each other's copies and
// backups. The lock is a file below config/ held with flock, so the kernel
// releases it when its updater ends in any way (a hand-over's SIGKILL too).
#pragma once

#include <chrono>
#include <string>

namespace morvel {

inline constexpr const char* install_lock_file = "config/update.lock";

class install_lock_t {
 public:
  enum class state_t { held, taken_by_another, unavailable };

  // Tries to take the lock of the installation folder (ending in '/') at once.
  explicit install_lock_t(const std::string& folder);
  ~install_lock_t();
  install_lock_t(const install_lock_t&) = delete;
  install_lock_t& operator=(const install_lock_t&) = delete;

  state_t state() const { return state_; }
  // Taken by another: waits up to limit for it, checking twice a second.
  // True once held.
  bool wait(std::chrono::milliseconds limit);
  // The system's reason when unavailable.
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  state_t state_ = state_t::unavailable;
  std::string error_;
};

}  // namespace morvel
