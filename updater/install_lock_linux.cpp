/*
 * Takes the installation's lock with a non-blocking exclusive flock on config/update.lock. The
 * outcome is held, taken by another updater, or unavailable with the system's reason. wait retries
 * only from the taken state. The lock lasts as long as the open descriptor, which the destructor
 * closes.
 */
#include "updater/install_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

namespace morvel {

install_lock_t::install_lock_t(const std::string& folder) {
  const std::string path = folder + install_lock_file;
  std::error_code ec;
  // A failure to make config/ is not reported here; the open below then fails and records the
  // reason.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  // Read-only is enough for flock, so a lock file made by another user works.
  // Not inherited by the programs the updater starts.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd_ < 0) {
    error_ = std::strerror(errno);
    return;
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
    state_ = state_t::held;
  } else if (errno == EWOULDBLOCK) {
    state_ = state_t::taken_by_another;
  } else {
    error_ = std::strerror(errno);
  }
}

bool install_lock_t::wait(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // Tries at once and then every 500 ms: with a 1200 ms limit the tries fall near 0, 500, 1000 and
  // 1500 ms, the last being the first at or past the end.
  while (state_ == state_t::taken_by_another) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      state_ = state_t::held;
    } else if (errno != EWOULDBLOCK) {
      error_ = std::strerror(errno);
      state_ = state_t::unavailable;
    } else if (std::chrono::steady_clock::now() >= end) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }
  return state_ == state_t::held;
}

install_lock_t::~install_lock_t() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace morvel
