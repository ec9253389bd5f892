// A program that installs the crash handler and then fails the way its
// argument asks; run by crash_handler_test.
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/crash/crash_handler.h"
#include "common/crash/thread_stack.h"

namespace {

// The pointer is read through a volatile so the store really happens (and
// faults) instead of being turned into a trap instruction.
__attribute__((noinline)) void fault_on_worker() {
  int* volatile target = reinterpret_cast<int*>(0x40);
  *target = 1;
}

__attribute__((noinline)) int overflow(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth < 0) return frame[0];  // never, but the compiler cannot know
  return overflow(depth + 1) + frame[0];
}

}  // namespace

int main(int argc, char** argv) {
  // A second argument names the report folder, as the client names its own.
  if (argc > 2) {
    morvel::install_crash_handler(argv[2]);
  } else {
    morvel::install_crash_handler();
  }
  const char* mode = argc > 1 ? argv[1] : "";
  if (std::strcmp(mode, "segv-thread") == 0) {
    std::thread worker(fault_on_worker);
    worker.join();
  } else if (std::strcmp(mode, "abort") == 0) {
    std::abort();
  } else if (std::strcmp(mode, "overflow") == 0) {
    return overflow(argc);
  } else if (std::strcmp(mode, "overflow-thread") == 0) {
    int result = 0;
    morvel::start_thread([&result, argc] { result = overflow(argc); }).join();
    return result;
  }
  return 3;  // unknown mode: ends normally, which the test reports
}
