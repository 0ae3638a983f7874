// Range searches inside a prepared region deliver what a search from the top
// delivers, in the same order, on packed and grown trees; ranges outside the
// region, other kinds of search, a changed tree and memory run out all fall
// back to the search from the top.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "AllocFailure.h"
#include "RecordSets.h"
#include "TestTree.h"

namespace {

// A range around a random record, inside region when possible.
XyRange rangeNear(const std::vector<XyRange>& rects, std::mt19937_64& rnd) {
  const XyRange& r = rects[rnd() % rects.size()];
  double w = (double)(rnd() % 40), h = (double)(rnd() % 40);
  return XyRange(r.ll.x - w / 3, r.ll.y - h / 2, r.ll.x + w, r.ll.y + h / 2);
}

// Searches of s, with whatever region it holds, against the walk from the
// top; each search is stepped twice over, as a restarted search is.
void expectSameAsFromTheTop(TestTree& t, Searcher& s, XyRange q) {
  s.setRange(q);
  std::vector<int> expected = expectedSearch(t.rep(), q.rngI());
  EXPECT_EQ(collectSearch(s), expected) << q.str();
  EXPECT_EQ(collectSearch(s), expected) << q.str();
}

TEST(RegionSearch, DeliversTheWalkFromTheTop) {
  for (int n : {0, 1, 9, 10, 11, 500, 20000}) {
    for (bool packed : {true, false}) {
      SCOPED_TRACE(std::to_string(n) + (packed ? " packed" : " inserted"));
      TestTree t;
      t.store.rects = makeRects(Layout::clustered, n, 3);
      std::vector<RecId> ids = idsUpTo(n);
      if (packed)
        ASSERT_EQ(t.tree.loadRecords(ids.data(), n), 0);
      else
        for (int i = 0; i < n; i++) ASSERT_EQ(t.tree.insertRecord(i), 0);
      if (n == 0) t.store.rects.push_back(rect(0, 0, 1, 1));  // for ranges
      Searcher s(t.tree);
      std::mt19937_64 rnd(n);
      for (int k = 0; k < 30; k++) {
        XyRange region = rangeNear(t.store.rects, rnd);
        region = XyRange(region.ll.x - 50, region.ll.y - 50, region.ur.x + 50,
                         region.ur.y + 50);
        ASSERT_EQ(s.setRegion(region), 0);
        // Inside the region, on its edge, across it, and the whole plane.
        for (int j = 0; j < 5; j++)
          expectSameAsFromTheTop(
              t, s,
              XyRange(region.ll.x + j * 7, region.ll.y + j * 5,
                      region.ur.x - j * 9, region.ur.y - j * 3));
        expectSameAsFromTheTop(t, s, region);
        expectSameAsFromTheTop(t, s, rangeNear(t.store.rects, rnd));
        expectSameAsFromTheTop(t, s, unlimitedRange());
        expectSameAsFromTheTop(t, s, emptyRange());
      }
    }
  }
}

TEST(RegionSearch, OtherSearchesAndChangesIgnoreTheRegion) {
  TestTree t;
  t.store.rects = makeRects(Layout::uniform, 3000, 4);
  std::vector<RecId> ids = idsUpTo(3000);
  ASSERT_EQ(t.tree.loadRecords(ids.data(), 3000), 0);
  Searcher s(t.tree), plain(t.tree);
  XyRange region = t.store.rects[100];
  region = XyRange(region.ll.x - 80, region.ll.y - 80, region.ur.x + 80,
                   region.ur.y + 80);
  ASSERT_EQ(s.setRegion(region), 0);

  // A nearest and a segment search are answered as without the region.
  XyPoint p(region.ll.x + 3, region.ll.y + 3);
  s.setNearest(p);
  plain.setNearest(p);
  std::vector<int> near = collectSearch(s);
  EXPECT_EQ(near, collectSearch(plain));
  XyPoint a(region.ll.x, region.ll.y), b(region.ur.x, region.ur.y);
  s.setSegment(a, b);
  plain.setSegment(a, b);
  EXPECT_EQ(collectSearch(s), collectSearch(plain));

  // Records inserted and deleted after setRegion are seen and gone.
  XyRange inside(region.ll.x + 60, region.ll.y + 60, region.ur.x - 60,
                 region.ur.y - 60);
  s.setRange(inside);
  std::vector<int> before = collectSearch(s);
  ASSERT_FALSE(before.empty());
  int added = t.insert(
      XyRange(inside.ll.x, inside.ll.y, inside.ll.x + 1, inside.ll.y + 1));
  ASSERT_EQ(t.del(before[0]), 0);
  t.store.rects[(size_t)before[0]] = emptyRange();
  expectSameAsFromTheTop(t, s, inside);
  std::vector<int> after = collectSearch(s);
  EXPECT_NE(std::find(after.begin(), after.end(), added), after.end());
  EXPECT_EQ(std::find(after.begin(), after.end(), before[0]), after.end());
}

TEST(RegionSearch, FailedRegionLeavesSearchesFromTheTop) {
  TestTree t;
  t.store.rects = makeRects(Layout::clustered, 5000, 6);
  std::vector<RecId> ids = idsUpTo(5000);
  ASSERT_EQ(t.tree.loadRecords(ids.data(), 5000), 0);
  XyRange q = t.store.rects[42];
  long numFailed = 0;
  for (long n = 1;; n++) {
    Searcher s(t.tree);
    XyRange all = unlimitedRange();
    bool failed;
    int status;
    {
      testsupport::FailingAllocations fail(n);
      status = s.setRegion(all);
      failed = fail.hasFailed();
    }
    EXPECT_EQ(status, failed ? -1 : 0) << n;
    expectSameAsFromTheTop(t, s, q);
    if (!failed) break;
    numFailed++;
  }
  EXPECT_GE(numFailed, 2);  // the region itself, and its leaves' room
}

}  // namespace
