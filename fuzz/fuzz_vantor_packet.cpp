// The streaming link's reassembler on arbitrary bytes, cut into arbitrary
// pieces: it must never hold more than one packet, and every packet it hands
// out must encode back to bytes it would read again as the same packet.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/vantor/packet.h"

using namespace morvel::vantor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  packet_reader_t reader;
  std::vector<packet_t> packets;
  std::size_t fed = 0;
  while (in.remaining_bytes() > 0) {
    const std::size_t piece = in.ConsumeIntegralInRange<std::size_t>(1, 64);
    const std::string bytes = in.ConsumeBytesAsString(piece);
    fed += bytes.size();
    reader.feed(bytes, packets);
    if (reader.buffered() > max_packet_size) std::abort();
  }
  if (reader.skipped() + reader.buffered() > fed) std::abort();

  for (const packet_t& p : packets) {
    if (p.body.find('\0') != std::string::npos) std::abort();
    const auto encoded = encode_packet(p.type, p.body, p.aux);
    if (!encoded) std::abort();  // it came in no longer than that
    packet_reader_t again;
    std::vector<packet_t> back;
    again.feed(*encoded, back);
    if (back.size() != 1 || back[0].type != p.type || back[0].aux != p.aux || back[0].body != p.body ||
        again.buffered() != 0 || again.skipped() != 0) {
      std::abort();
    }
  }
  return 0;
}
