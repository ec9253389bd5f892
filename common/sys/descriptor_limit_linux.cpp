/*
 * Raises this process's soft open-file limit toward the lower of the hard limit and cap, and never
 * lowers it; returns the soft limit in force afterwards, or 0 when it cannot be read.
 */
#include "common/sys/descriptor_limit.h"

#include <sys/resource.h>

#include <algorithm>

namespace morvel {

std::uint64_t raise_descriptor_limit(std::uint64_t cap) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  // With a hard limit of 4096, a cap of 1536 gives 1536 and a cap of 8192 gives 4096; when
  // setrlimit fails, the old soft limit is returned.
  const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(cap));
  if (wanted > limit.rlim_cur) {
    rlimit raised = limit;
    raised.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur;
}

}  // namespace morvel
