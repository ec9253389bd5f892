// The stored-data file loader on arbitrary bytes: whatever it accepts must
// come back unchanged after a save and a second load.
#include <cstdlib>
#include <string>

#include "client/services/local_data_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  morvel::local_data_map_t map;
  const bool whole = morvel::decode_local_data(bytes, map);
  morvel::local_data_map_t again;
  if (!morvel::decode_local_data(morvel::encode_local_data(map), again) || again != map) std::abort();
  (void)whole;
  return 0;
}
