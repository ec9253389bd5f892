// The client program as the updater's runs see it: this account's running
// instance, and a start after a run.
#pragma once

#include <cstdint>
#include <string>

namespace morvel {

// A process of this account (other than ours) running the client program at
// `client`; 0 when none. Another account's client never counts.
std::uint32_t own_client_process(const std::string& client);

// Starts `client` with `args` in its folder, up to three attempts.
bool start_client(const std::string& client, const std::string& args);

}  // namespace morvel
