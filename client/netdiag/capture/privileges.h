// The capture helper may hold a capability (CAP_NET_RAW) its caller lacks,
// so it keeps nothing of the caller's that could steer it and gives the
// capability up as soon as its sockets are open.
#pragma once

#include <string>

namespace morvel::netdiag {

// First thing in main: no environment, no descriptors but the standard
// three, no core dumps and no tracing by the caller (it would reach the
// capture socket), default signal dispositions.
void leave_callers_state();

// After the sockets are open: every capability dropped for good, the real
// user and group taken back should the program have been made set-id, and no
// new privileges through exec. The reason when that fails.
std::string drop_privileges();

}  // namespace morvel::netdiag
