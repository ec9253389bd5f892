// The registry file reader on arbitrary file text and names, and the
// conversion of registry text to page text, which must give valid UTF-8.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

#include "client/services/netbar_info.h"
#include "common/sys/system.h"
#include "common/sys/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string key = in.ConsumeRandomLengthString(64);
  const std::string name = in.ConsumeRandomLengthString(32);
  const std::string file = in.ConsumeRemainingBytesAsString();
  const std::string value = morvel::reg_read_value(file, key, name);
  if (value.size() > 1024) std::abort();
  for (const std::string* text : {&value, &file}) {
    const std::string page = morvel::registry_to_utf8(*text);
    if (!morvel::is_valid_utf8(page)) std::abort();
  }
  return 0;
}
