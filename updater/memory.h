// Memory behaviour of the updater process.
#pragma once

namespace morvel {

// Downloads stream to disk, but manifests and signatures (up to 64 MiB) are
// still held whole; served from fresh mappings, every MiB costs hundreds of
// page faults. Blocks up to 64 MiB are served from the heap and freed memory
// is kept for the next one. Process-wide; call once at start.
void reuse_download_buffers();

}  // namespace morvel
