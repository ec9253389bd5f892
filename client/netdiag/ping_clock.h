// The millisecond clock of echo requests and the process-wide sequence
// counter they number themselves with.
#pragma once

#include <cstdint>

namespace morvel::netdiag {

// 32-bit milliseconds: the system tick count at first use plus the time
// elapsed since then. Elapsed time is taken from the monotonic clock, so a
// change of the wall clock during a probe cannot fake or break a round trip.
std::uint32_t ping_clock_ms();

// The next value of the process-wide echo sequence: the first call gives 1,
// 65535 is followed by 0. Safe from any number of threads; values taken at
// the same time are distinct.
std::uint16_t next_ping_sequence();

}  // namespace morvel::netdiag
