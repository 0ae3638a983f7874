#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <vector>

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

// One pool serves calls of growing and shrinking thread counts: every
// piece once, on thread numbers below the count, each thread number on one
// thread at a time; a failing piece fails its call only.
TEST(RunPieces, APoolServesCallAfterCall) {
  WorkPool pool;
  for (int threads : {4, 1, 8, 2, 8, 3}) {
    SCOPED_TRACE(threads);
    const int64_t numPieces = 200;
    std::vector<std::atomic<int>> runs(numPieces);
    std::vector<std::atomic<int>> inThread(8);
    std::atomic<bool> overlapped{false}, outOfRange{false};
    int status = runPieces(&pool, threads, numPieces, [&](int t, int64_t p) {
      if (t < 0 || t >= threads) {
        outOfRange = true;
        return 0;
      }
      if (inThread[(size_t)t].fetch_add(1) != 0) overlapped = true;
      ++runs[(size_t)p];
      inThread[(size_t)t].fetch_sub(1);
      return 0;
    });
    EXPECT_EQ(0, status);
    EXPECT_FALSE(outOfRange);
    EXPECT_FALSE(overlapped);
    for (int64_t p = 0; p < numPieces; ++p)
      EXPECT_EQ(1, runs[(size_t)p].load());
    EXPECT_EQ(-1, runPieces(&pool, threads, numPieces,
                            [&](int, int64_t p) { return p == 7 ? -1 : 0; }));
  }
}

// A piece that runs pieces of its own on the same pool gets threads of its
// own instead of waiting for the pool it is running on.
TEST(RunPieces, APieceMayRunPiecesOnItsPool) {
  WorkPool pool;
  std::atomic<int64_t> inner{0};
  EXPECT_EQ(0, runPieces(&pool, 3, 6, [&](int, int64_t) {
              return runPieces(&pool, 2, 5, [&](int, int64_t) {
                ++inner;
                return 0;
              });
            }));
  EXPECT_EQ(30, inner.load());
}

}  // namespace
