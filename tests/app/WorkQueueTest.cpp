#include <gtest/gtest.h>

#include <atomic>
#include <new>

#include "WorkQueue.h"

namespace {

// Memory running out inside a piece fails the run on whichever thread it
// happens, the caller's or a started one, instead of ending the process.
TEST(RunPieces, MemoryRunOutInAPieceFailsTheRun) {
  for (int failing : {0, 5, 63}) {
    std::atomic<int> ran{0};
    int status = runPieces(4, 64, [&](int, int64_t p) {
      ++ran;
      if (p == failing) throw std::bad_alloc();
      return 0;
    });
    EXPECT_EQ(status, -1) << failing;
    EXPECT_GE(ran.load(), 1);
  }
  EXPECT_EQ(runPieces(4, 64, [](int, int64_t) { return 0; }), 0);
}

}  // namespace
