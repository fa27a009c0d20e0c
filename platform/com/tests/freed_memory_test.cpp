// Memory is given back from several threads at once, as sessions end on the transport's
// threads while a client that does not read is cut off on another.
#include "platform/com/rpc/freed_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace platform::com::rpc {
namespace {

// Threads that give memory back at the same moment, in a fresh process: the first time is
// the one that counts (the C library may set its allocator up only then).
[[noreturn]] void ReturnAtOnceAndExit() {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      ++ready;
      while (ready < kThreads) {
      }
      ReturnFreedMemory();
    });
  }
  for (auto& t : threads) t.join();
  std::exit(0);
}

TEST(FreedMemoryTest, SeveralThreadsGiveItBackAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int run = 0; run < 40; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EXIT(ReturnAtOnceAndExit(), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace platform::com::rpc
