#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "report/writers/InOrderPieces.h"

namespace {

// What one call made and wrote, checked as it goes: pieces are taken in
// order, each made once into its own slot, written in order by the calling
// thread, and never more than numSlots of them held.
struct Trace {
  int numSlots;
  std::vector<int64_t> taken;    // as take saw them
  std::vector<int64_t> written;  // as write saw them
  std::vector<std::atomic<int64_t>> inSlot;
  std::atomic<int> held{0}, mostHeld{0}, madeTwice{0}, wrongSlot{0};
  std::atomic<int> madeElsewhere{0};  // pieces made off the calling thread

  explicit Trace(int slots) : numSlots(slots), inSlot((size_t)slots) {
    for (std::atomic<int64_t>& s : inSlot) s = -1;
  }
  void take(int64_t p, int slot) {
    taken.push_back(p);
    if (slot != (int)(p % numSlots)) ++wrongSlot;
    int now = ++held;
    int most = mostHeld.load();
    while (now > most && !mostHeld.compare_exchange_weak(most, now)) {
    }
  }
  void make(int64_t p, int slot, int thread) {
    if (inSlot[(size_t)slot].exchange(p) == p) ++madeTwice;
    if (thread != 0) ++madeElsewhere;
  }
  bool wrote(int64_t p, int slot) {
    written.push_back(p);
    --held;
    return inSlot[(size_t)slot].load() == p;
  }
};

TEST(InOrderPieces, PiecesAreWrittenInOrderWithFewHeld) {
  WorkPool pool;
  for (int threads : {1, 2, 4, 8}) {
    for (int slots : {1, 3, 16}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " +
                   std::to_string(slots) + " slots");
      const int64_t numPieces = 500;
      Trace t(slots);
      bool allInTheirSlots = true;
      int status = makeAndWriteInOrder(
          &pool, threads, numPieces, slots,
          [&](int64_t p, int slot) { t.take(p, slot); },
          [&](int64_t p, int slot, int thread) {
            // Some work, so that pieces are done out of order.
            volatile int64_t sink = 0;
            for (int64_t i = 0; i < (p % 7) * 2000; ++i) sink = sink + i;
            t.make(p, slot, thread);
            return true;
          },
          [&](int64_t p, int slot, bool made) {
            allInTheirSlots = t.wrote(p, slot) && made && allInTheirSlots;
            return 0;
          });
      EXPECT_EQ(status, 0);
      std::vector<int64_t> inOrder;
      for (int64_t p = 0; p < numPieces; ++p) inOrder.push_back(p);
      EXPECT_EQ(t.taken, inOrder);
      EXPECT_EQ(t.written, inOrder);
      EXPECT_TRUE(allInTheirSlots);
      EXPECT_EQ(t.madeTwice.load(), 0);
      EXPECT_EQ(t.wrongSlot.load(), 0);
      EXPECT_LE(t.mostHeld.load(), slots);
      if (threads == 1) {
        EXPECT_EQ(t.madeElsewhere.load(), 0);
      }
    }
  }
}

// A piece that could not be made (memory ran out on its thread) is written
// all the same, by write making it itself; a failed write stops the call,
// with no piece written after it; an exception of write comes out of the
// call once the threads have stopped, and the pool serves the next call.
TEST(InOrderPieces, FailuresStopTheCallOrFallToTheWriter) {
  WorkPool pool;
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    std::vector<int64_t> notMade;
    int status = makeAndWriteInOrder(
        &pool, threads, 100, 4, [](int64_t, int) {},
        [](int64_t p, int, int) {
          if (p == 17) throw std::bad_alloc();
          return p != 40;
        },
        [&](int64_t p, int, bool made) {
          if (!made) notMade.push_back(p);
          return 0;
        });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(notMade, (std::vector<int64_t>{17, 40}));

    std::vector<int64_t> written;
    status = makeAndWriteInOrder(
        &pool, threads, 100, 4, [](int64_t, int) {},
        [](int64_t, int, int) { return true; },
        [&](int64_t p, int, bool) {
          written.push_back(p);
          return p == 30 ? -1 : 0;
        });
    EXPECT_EQ(status, -1);
    EXPECT_EQ(written.size(), 31u);
    EXPECT_EQ(written.back(), 30);

    written.clear();
    EXPECT_THROW(makeAndWriteInOrder(
                     &pool, threads, 100, 4, [](int64_t, int) {},
                     [](int64_t, int, int) { return true; },
                     [&](int64_t p, int, bool) {
                       written.push_back(p);
                       if (p == 50) throw std::bad_alloc();
                       return 0;
                     }),
                 std::bad_alloc);
    EXPECT_EQ(written.back(), 50);

    std::atomic<int64_t> numWritten{0};
    EXPECT_EQ(makeAndWriteInOrder(
                  &pool, threads, 100, 4, [](int64_t, int) {},
                  [](int64_t, int, int) { return true; },
                  [&](int64_t, int, bool) {
                    ++numWritten;
                    return 0;
                  }),
              0);
    EXPECT_EQ(numWritten.load(), 100);
  }
}

// A pool taken by another call, or none, leaves every piece to the calling
// thread, in the same order.
TEST(InOrderPieces, WithoutThePoolTheCallingThreadDoesAll) {
  WorkPool pool;
  ASSERT_TRUE(pool.acquire());
  for (WorkPool* p : {&pool, (WorkPool*)nullptr}) {
    std::vector<int64_t> written;
    std::atomic<int> elsewhere{0};
    EXPECT_EQ(makeAndWriteInOrder(
                  p, 8, 50, 4, [](int64_t, int) {},
                  [&](int64_t, int, int thread) {
                    if (thread != 0) ++elsewhere;
                    return true;
                  },
                  [&](int64_t q, int, bool) {
                    written.push_back(q);
                    return 0;
                  }),
              0);
    EXPECT_EQ(written.size(), 50u);
    EXPECT_EQ(elsewhere.load(), 0);
  }
  pool.release();
}

}  // namespace
