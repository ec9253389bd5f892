#include "common/crash/thread_stack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace morvel {

namespace {
// Room for the report writer and its backtrace.
constexpr std::size_t stack_size = 64 * 1024;
}  // namespace

crash_stack_t::crash_stack_t() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 && current.ss_sp != nullptr) {
    return;  // already has one
  }
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t size = stack_size + page;
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  // The lowest page is a guard: a handler overrunning its stack faults
  // instead of writing over other memory.
  mprotect(memory, page, PROT_NONE);
  stack_t alt{};
  alt.ss_sp = static_cast<char*>(memory) + page;
  alt.ss_size = stack_size;
  if (sigaltstack(&alt, nullptr) != 0) {
    munmap(memory, size);
    return;
  }
  memory_ = memory;
  size_ = size;
}

crash_stack_t::~crash_stack_t() {
  if (!memory_) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
  munmap(memory_, size_);
}

}  // namespace morvel
