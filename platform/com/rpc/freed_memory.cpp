#include "platform/com/rpc/freed_memory.h"

#include <malloc.h>

#include <mutex>

namespace platform::com::rpc {

void ReturnFreedMemory() {
  // One at a time: under a sanitizer, whose allocator serves the program, the C library sets
  // its own up only at the first trim, and that is not safe from two threads at once.
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  malloc_trim(0);
}

}  // namespace platform::com::rpc
