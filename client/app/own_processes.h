// Which of a program's processes belong to the running account: quitting ends
// those only, never another account's client on the same machine.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvel::app {

using user_of_func_t = std::function<std::optional<std::string>(std::uint32_t pid)>;

// The ids of `pids` other than `me` whose account is `me`'s; none when
// `me`'s account is unknown. A process whose account cannot be read is left out.
std::vector<std::uint32_t> same_account_others(const std::vector<std::uint32_t>& pids, std::uint32_t me,
                                               const user_of_func_t& user_of);

}  // namespace morvel::app
