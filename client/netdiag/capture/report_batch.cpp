/*
 * Merges a batch's records that share protocol, direction and both endpoints. The first pass notes
 * each key's first and last index and sums the bytes of all but the first record; the second pass,
 * in batch order, keeps the first record and writes the sum at the last.
 */
#include "client/netdiag/capture/report_batch.h"

#include <cstddef>
#include <map>
#include <tuple>

namespace morvel::netdiag {

std::vector<report_record_t> coalesce(const std::vector<report_record_t>& batch) {
  using key_t = std::tuple<std::uint8_t, bool, std::uint32_t, std::uint16_t, std::uint32_t, std::uint16_t>;
  struct span_t {
    std::size_t first = 0;
    std::size_t last = 0;
    std::uint32_t rest = 0;  // bytes of all but the first
  };
  const auto key = [](const report_record_t& r) {
    return key_t{r.protocol, r.sending, r.local_address, r.local_port, r.remote_address, r.remote_port};
  };
  std::map<key_t, span_t> spans;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const auto [it, added] = spans.try_emplace(key(batch[i]), span_t{i, i, 0});
    if (added) continue;
    it->second.last = i;
    const std::uint32_t sum = it->second.rest + batch[i].bytes;
    // The sum is clamped at report_bytes_max, also when the 32-bit sum wraps. For records of 10,
    // 20 and 30 bytes, the first keeps 10 and the last carries 50.
    it->second.rest = sum < it->second.rest || sum > report_bytes_max ? report_bytes_max : sum;
  }
  std::vector<report_record_t> out;
  out.reserve(batch.size());
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const span_t& s = spans.at(key(batch[i]));
    if (i == s.first) out.push_back(batch[i]);
    if (i == s.last && i != s.first) {
      report_record_t merged = batch[i];
      merged.bytes = s.rest;
      out.push_back(merged);
    }
  }
  return out;
}

}  // namespace morvel::netdiag
