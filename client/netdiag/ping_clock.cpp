/*
 * Gives echo requests a 32-bit millisecond clock anchored to the boot-time clock at first use, and
 * a shared 16-bit sequence counter.
 */
#include "client/netdiag/ping_clock.h"

#include <time.h>

#include <atomic>
#include <chrono>

namespace morvel::netdiag {

namespace {

std::uint64_t boot_ms() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000;
}

std::atomic<std::uint16_t> ping_sequence{0};

}  // namespace

std::uint32_t ping_clock_ms() {
  using clock = std::chrono::steady_clock;
  // Both anchors are static locals set once on the first call; the 32-bit cast then wraps every
  // 2^32 ms, about 49.7 days.
  static const clock::time_point first_use = clock::now();
  static const std::uint64_t first_tick = boot_ms();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - first_use).count();
  return static_cast<std::uint32_t>(first_tick + static_cast<std::uint64_t>(elapsed));
}

std::uint16_t next_ping_sequence() {
  return static_cast<std::uint16_t>(ping_sequence.fetch_add(1, std::memory_order_relaxed) + 1);
}

}  // namespace morvel::netdiag
