// logger::format with arbitrary format texts and zero to three arguments of
// the kinds the programs pass: it either formats or throws runtime_error.
#include <fuzzer/FuzzedDataProvider.h>

#include <stdexcept>
#include <string>

#include "common/log/logger.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int count = in.ConsumeIntegralInRange(0, 3);
  const std::string text_arg = in.ConsumeRandomLengthString(32);
  const int int_arg = in.ConsumeIntegral<int>();
  const double real_arg = in.ConsumeFloatingPoint<double>();
  const std::string fmt = in.ConsumeRemainingBytesAsString();
  try {
    switch (count) {
      case 0: (void)logger::format(fmt); break;
      case 1: (void)logger::format(fmt, text_arg); break;
      case 2: (void)logger::format(fmt, int_arg, text_arg.c_str()); break;
      default: (void)logger::format(fmt, text_arg, real_arg, int_arg); break;
    }
  } catch (const std::runtime_error&) {
  }
  return 0;
}
