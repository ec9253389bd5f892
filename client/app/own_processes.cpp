/*
 * Looks up `me`'s account once, then keeps each other pid whose account string equals it, in the
 * order of `pids`. A pid listed twice is returned twice.
 */
#include "client/app/own_processes.h"

namespace morvel::app {

std::vector<std::uint32_t> same_account_others(const std::vector<std::uint32_t>& pids, std::uint32_t me,
                                               const user_of_func_t& user_of) {
  std::vector<std::uint32_t> ours;
  const auto mine = user_of(me);
  if (!mine) return ours;
  for (std::uint32_t pid : pids) {
    if (pid == me) continue;
    const auto account = user_of(pid);
    if (account && *account == *mine) ours.push_back(pid);
  }
  return ours;
}

}  // namespace morvel::app
