/*
 * Places each seat in one of 100 buckets per release and parses the rollout percentage.
 */
#include "updater/rollout.h"

#include "common/sign/signature.h"

namespace morvel {

unsigned rollout_bucket(std::string_view machine_id, std::uint64_t version) {
  // SHA-256 spreads any id evenly; the first 8 bytes are plenty for 100 buckets.
  const std::string hex = sign::sha256_hex(std::string(machine_id) + "\n" + std::to_string(version));
  // Sixteen hex digits are exactly 64 bits, so stoull in base 16 cannot overflow.
  const std::uint64_t head = std::stoull(hex.substr(0, 16), nullptr, 16);
  return static_cast<unsigned>(head % 100);
}

bool in_rollout(std::string_view machine_id, std::uint64_t version, unsigned percent) {
  // A percent of 0 admits no bucket, and 100 admits all of 0..99.
  return rollout_bucket(machine_id, version) < percent;
}

std::optional<unsigned> parse_rollout(const std::string& text) {
  if (text.empty()) return 100;
  // Three digits at most keep value from overflowing before the range check.
  if (text.size() > 3) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 100) return std::nullopt;
  return value;
}

}  // namespace morvel
