// Staged roll-out: a release may be meant for a share of the seats first.
// Each seat decides alone, from its machine id and the release's version, so
// the same seats take it first and a wider share keeps every seat it had.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvel {

// The seat's place in 0..99 for one release: a hash of both, the same on
// every run and every machine.
unsigned rollout_bucket(std::string_view machine_id, std::uint64_t version);

// Whether a release given to percent of the seats is this seat's now.
bool in_rollout(std::string_view machine_id, std::uint64_t version, unsigned percent);

// The manifest's rollout attribute: empty text is 100 (every seat); else a
// whole number 0..100 without sign or spaces; nullopt for anything else.
std::optional<unsigned> parse_rollout(const std::string& text);

}  // namespace morvel
