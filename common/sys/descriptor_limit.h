// The process's own limit of open descriptors.
#pragma once

#include <cstdint>

namespace morvel {

// Raises the soft limit of open descriptors to the hard limit, at most to
// cap; never lowers it. The default soft limit of a desktop session (1024)
// is far below what the page server needs when many connections come at
// once, and the client's code waits with poll, never select, so descriptors
// above 1024 are safe. Returns the soft limit in force afterwards.
std::uint64_t raise_descriptor_limit(std::uint64_t cap = 65536);

}  // namespace morvel
