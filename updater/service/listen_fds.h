// The sockets systemd (or systemd-socket-activate) hands a service it
// starts: LISTEN_PID names this process, LISTEN_FDS counts descriptors from 3.
#pragma once

#include <vector>

namespace morvel::update_service {

// The handed-over descriptors, made close-on-exec; the variables are removed
// so that no program this one starts takes them for its own. Empty when none
// were handed to this process.
std::vector<int> inherited_sockets();

}  // namespace morvel::update_service
