/*
 * Raises glibc's mmap threshold to 64 MiB and its trim threshold to 256 MiB.
 */
#include "updater/memory.h"

#include <malloc.h>

namespace morvel {

void reuse_download_buffers() {
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

}  // namespace morvel
