// A top-level window as the desktop names it (an X11 window id on Linux),
// ours or another program's. Header-only, for every layer of the client.
#pragma once

#include <cstdint>

namespace morvel {

using window_handle_t = std::uint64_t;  // 0: no window

}  // namespace morvel
