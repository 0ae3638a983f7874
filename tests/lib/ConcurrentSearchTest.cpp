// Eight threads search one tree of 100,000 records at once, each with its
// own searcher, random ranges and nearest queries, every answer compared
// with a brute-force scan. Meant to run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "RecordSets.h"
#include "TestTree.h"

namespace {

typedef unsigned __int128 u128;

// Exact squared distance from an integer point, in 128 bits.
u128 dist2(const XyRangeI& r, int64_t x, int64_t y) {
  int64_t dx = x < r.llX ? r.llX - x : x > r.urX ? x - r.urX : 0;
  int64_t dy = y < r.llY ? r.llY - y : y > r.urY ? y - r.urY : 0;
  return (u128)(dx * dx) + (u128)(dy * dy);
}

// The queries of one thread; the number of wrong answers.
int searchAndCompare(XyRtree& tree, const std::vector<XyRange>& rects,
                     const std::vector<XyRangeI>& stored, uint64_t seed) {
  std::mt19937_64 rnd(seed);
  Searcher s(tree);
  int numWrong = 0;
  const int64_t side = 64 * 317;
  for (int q = 0; q < 30; q++) {
    double x = (double)(rnd() % side), y = (double)(rnd() % side);
    double w = (double)(rnd() % 400), h = (double)(rnd() % 400);
    XyRange range(x, y, x + w, y + h);
    s.setRange(range);
    std::vector<int> got = collectSearch(s);
    std::sort(got.begin(), got.end());
    if (got != scanMeeting(rects, range.rngI())) numWrong++;

    int64_t px = (int64_t)(rnd() % (side + 200)) - 100;
    int64_t py = (int64_t)(rnd() % (side + 200)) - 100;
    size_t k = 1 + rnd() % 10;
    std::vector<std::pair<u128, int>> all;
    for (size_t i = 0; i < stored.size(); i++)
      all.push_back({dist2(stored[i], px, py), (int)i});
    std::partial_sort(all.begin(), all.begin() + (long)k, all.end());
    XyPoint p((double)px, (double)py);
    s.setNearest(p);
    s.setPreStart();
    for (size_t i = 0; i < k; i++)
      if (s.nextStep() != 0 || s.cur.id.idx != all[i].second) {
        numWrong++;
        break;
      }
  }
  return numWrong;
}

TEST(ConcurrentSearch, EightThreadsAgreeWithBruteForce) {
  const int n = 100000;
  TestTree t;
  t.store.rects = makeRects(Layout::uniform, n, 53);
  std::vector<RecId> ids = idsUpTo(n);
  ASSERT_EQ(t.tree.loadRecords(ids.data(), n, 4), 0);
  // A part inserted one by one, so that the tree holds both kinds of nodes.
  for (const XyRange& r : makeRects(Layout::clustered, 2000, 54)) t.insert(r);
  std::vector<XyRangeI> stored;
  for (const XyRange& r : t.store.rects) stored.push_back(r.rngI());
  const long numCalls = t.store.numRngCalls;

  const int numThreads = 8;
  int numWrong[numThreads] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < numThreads; i++)
    threads.emplace_back([&, i] {
      numWrong[i] = searchAndCompare(t.tree, t.store.rects, stored, 100 + i);
    });
  for (std::thread& th : threads) th.join();
  for (int i = 0; i < numThreads; i++) EXPECT_EQ(numWrong[i], 0) << i;
  // Searches never ask the handler.
  EXPECT_EQ(t.store.numRngCalls, numCalls);
}

}  // namespace
