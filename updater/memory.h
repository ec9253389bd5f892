// Memory behaviour of the updater process.
#pragma once

namespace morvel {

// Each download's body is held whole before it is written; served from fresh
// mappings, every MiB costs hundreds of page faults, which dominated the time
// of downloading many files. Bodies up to 64 MiB are served from the heap and
// freed memory is kept for the next one. Process-wide; call once at start.
void reuse_download_buffers();

}  // namespace morvel
