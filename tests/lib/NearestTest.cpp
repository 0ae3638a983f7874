// Nearest searches against a sort of all records by exact distance, for
// integer and fractional points inside, on and outside the cover, on packed
// and inserted trees; distances that doubles cannot tell apart; empty and
// one-record trees; bad points; stale searches; switching kinds; and a heap
// that cannot grow.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "AllocFailure.h"
#include "RecordSets.h"
#include "TestTree.h"

namespace {

// Every step from pre-start until -1: identifiers, with the current
// record's sequence index and rectangle checked on the way.
std::vector<int> collectNearest(Searcher& s, TestTree& t, XyPoint p) {
  s.setNearest(p);
  s.setPreStart();
  std::vector<int> ids;
  int r;
  while ((r = s.nextStep()) == 0) {
    EXPECT_EQ(s.cur.seqIdx, (int)ids.size());
    XyRangeI stored = t.store.rects.at((size_t)s.cur.id.idx).rngI();
    EXPECT_TRUE(s.cur.rng.rngI().isEqual(stored));
    ids.push_back(s.cur.id.idx);
  }
  EXPECT_EQ(r, -1);
  return ids;
}

// Integer records on a small grid, so that many distances tie; some
// duplicates and a few records that are not placed.
std::vector<XyRange> tieRichRects() {
  std::mt19937_64 rnd(31);
  std::vector<XyRange> rects;
  for (int i = 0; i < 400; i++) {
    double x = (double)(rnd() % 50), y = (double)(rnd() % 50);
    rects.push_back(
        rect(x, y, x + (double)(rnd() % 4), y + (double)(rnd() % 3)));
  }
  for (int i = 0; i < 40; i++) rects.push_back(rects[(size_t)i * 7]);
  rects.push_back(emptyRange());
  rects.push_back(rect(0, 9, 1, 8));
  return rects;
}

TEST(Nearest, FollowsExactDistanceThenIdentifier) {
  const double tiny = std::ldexp(1.0, -60);
  const XyPoint points[] = {
      {20, 20},        {0, 0},           {-7, 13},          {60, 200},
      {25, 1},         {20.5, 17.25},    {0.1, 0.3},        {1.0 / 3, 49},
      {-1e-5, 7},      {tiny, -tiny},    {1e-300, 30},      {1e300, 4},
      {-3e9 + 0.5, 1}, {5e-324, 1e-320}, {4294967296.0, 7}, {-1e18, 1e18}};
  std::vector<XyRange> rects = tieRichRects();
  std::vector<RecId> ids = idsUpTo((int)rects.size());
  TestTree packed, inserted;
  packed.store.rects = inserted.store.rects = rects;
  ASSERT_EQ(packed.tree.loadRecords(ids.data(), (int32_t)ids.size()), 0);
  for (size_t i = 0; i < rects.size(); i++) inserted.tree.insertRecord((int)i);
  for (TestTree* t : {&packed, &inserted}) {
    Searcher s(t->tree);
    for (XyPoint p : points) {
      SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
      EXPECT_EQ(collectNearest(s, *t, p), nearestOrder(rects, p));
      EXPECT_EQ(s.searchRng().ll.x, p.x);
      EXPECT_EQ(s.searchRng().ur.y, p.y);
    }
  }
}

// Pairs whose squared distances round to the same double, the truly nearer
// one having the larger identifier.
TEST(Nearest, SeparatesDistancesThatDoublesTie) {
  const double low = -2147483648.0, high = 2147483647.0;
  struct Case {
    const char* what;
    XyPoint p;
    XyRange far, near;
  };
  const Case cases[] = {{"2^62 + 1 against 2^62",
                         {0, 0},
                         rect(low, 1, low, 1),
                         rect(low, 0, low, 0)},
                        {"above 2^64",
                         {high, high},
                         rect(low, 1, low, 1),
                         rect(low + 1, -1, low + 1, -1)},
                        {"2^-60 off the middle",
                         {std::ldexp(1.0, -60), 0},
                         rect(-1, 0, -1, 0),
                         rect(1, 0, 1, 0)},
                        {"1e-300 off the middle",
                         {1e-300, 0},
                         rect(-1, 0, -1, 0),
                         rect(1, 0, 1, 0)},
                        {"huge x",
                         {1e300, 0},
                         rect(high - 1, 0, high - 1, 0),
                         rect(high, 0, high, 0)},
                        {"huge and tiny",
                         {-1e300, 5e-324},
                         rect(low, -1, low, -1),
                         rect(low, 1, low, 1)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestTree t;
    t.add(c.far);
    t.add(c.near);
    RecId ids[] = {RecId(0), RecId(1)};
    ASSERT_EQ(t.tree.loadRecords(ids, 2), 0);
    Searcher s(t.tree);
    EXPECT_EQ(collectNearest(s, t, c.p), (std::vector<int>{1, 0}));
  }
}

TEST(Nearest, EmptyTreeBadPointsAndStartingOver) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  TestTree empty;
  Searcher e(empty.tree);
  XyPoint origin(0, 0);
  EXPECT_TRUE(collectNearest(e, empty, origin).empty());

  TestTree t;
  t.insert(2, 2, 3, 3);
  Searcher s(t.tree);
  for (XyPoint bad : {XyPoint(nan, 0), XyPoint(0, inf), XyPoint(-inf, nan)}) {
    s.setNearest(bad);
    s.setPreStart();
    EXPECT_EQ(s.nextStep(), -1);
    EXPECT_EQ(s.nextStep(), -1);
  }
  // One record: delivered, then -1, then the same search again with the
  // sequence index counting on, as a range search does.
  EXPECT_EQ(collectNearest(s, t, XyPoint(9, -4)), (std::vector<int>{0}));
  ASSERT_EQ(s.nextStep(), 0);
  EXPECT_EQ(s.cur.id.idx, 0);
  EXPECT_EQ(s.cur.seqIdx, 1);
}

TEST(Nearest, StaleAfterChangesUntilPreStart) {
  TestTree t;
  t.store.rects = makeRects(Layout::uniform, 200, 41);
  std::vector<RecId> ids = idsUpTo(200);
  ASSERT_EQ(t.tree.loadRecords(ids.data(), 200), 0);
  Searcher s(t.tree);
  XyPoint p(300.5, 290);
  s.setNearest(p);
  s.setPreStart();
  ASSERT_EQ(s.nextStep(), 0);
  ASSERT_EQ(s.nextStep(), 0);

  int added = t.insert(300, 290, 301, 291);
  EXPECT_EQ(s.nextStep(), -1);
  EXPECT_EQ(s.nextStep(), -1);
  std::vector<int> order = nearestOrder(t.store.rects, p);
  ASSERT_EQ(order.front(), added);
  EXPECT_EQ(collectNearest(s, t, p), order);

  s.setPreStart();
  ASSERT_EQ(s.nextStep(), 0);
  ASSERT_EQ(t.del(added), 0);
  EXPECT_EQ(s.nextStep(), -1);
  t.store.rects[(size_t)added] = emptyRange();
  EXPECT_EQ(collectNearest(s, t, p), nearestOrder(t.store.rects, p));
}

TEST(Nearest, SwitchesWithRangeSearch) {
  TestTree t;
  t.store.rects = makeRects(Layout::uniform, 120, 43);
  std::vector<RecId> ids = idsUpTo(120);
  ASSERT_EQ(t.tree.loadRecords(ids.data(), 120), 0);
  XyRange q(100, 100, 300, 250);
  XyPoint p(150, 40);
  Searcher s(t.tree);
  s.setRange(q);
  const std::vector<int> range = collectSearch(s);
  ASSERT_FALSE(range.empty());
  EXPECT_EQ(collectNearest(s, t, p), nearestOrder(t.store.rects, p));
  s.setRange(q);
  EXPECT_EQ(collectSearch(s), range);
  EXPECT_EQ(collectNearest(s, t, p), nearestOrder(t.store.rects, p));
}

// A representation with range searches only: the interface's default
// nearest search delivers nothing.
class RangeOnlyRep : public SearcherRep {
 public:
  void setRange(XyRange& r) override { rng = r; }
  void setPreStart() override {}
  int nextStep() override { return rng.isEmpty() ? -1 : 0; }
};

TEST(Nearest, InterfaceDefaultDeliversNothing) {
  Searcher s(new RangeOnlyRep);
  XyRange all = unlimitedRange();
  s.setRange(all);
  ASSERT_EQ(s.nextStep(), 0);
  XyPoint p(1, 1);
  s.setNearest(p);
  s.setPreStart();
  EXPECT_EQ(s.nextStep(), -1);
}

// Each growth of the heap made to fail in turn: the
// records delivered before are a prefix of the true order, then every step
// says -2 until setPreStart, which gives the whole order again.
TEST(Nearest, HeapThatCannotGrowReportsOutOfMemory) {
  TestTree t;
  t.store.rects = makeRects(Layout::uniform, 3000, 47);
  std::vector<RecId> ids = idsUpTo(3000);
  ASSERT_EQ(t.tree.loadRecords(ids.data(), 3000), 0);
  XyPoint p(-50, 1700.5);
  const std::vector<int> order = nearestOrder(t.store.rects, p);
  long failAt = 1;
  for (;; failAt++) {
    SCOPED_TRACE(failAt);
    Searcher s(t.tree);
    s.setNearest(p);
    s.setPreStart();
    std::vector<int> got;
    got.reserve(order.size());  // so that only the searcher allocates
    int r;
    bool hasFailed;
    {
      testsupport::FailingAllocations fail(failAt);
      while ((r = s.nextStep()) == 0) got.push_back(s.cur.id.idx);
      hasFailed = fail.hasFailed();
    }
    if (!hasFailed) {
      EXPECT_EQ(got, order);
      break;
    }
    EXPECT_EQ(r, -2);
    EXPECT_EQ(s.nextStep(), -2);
    ASSERT_LT(got.size(), order.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), order.begin()));
    EXPECT_EQ(collectNearest(s, t, p), order);
  }
  EXPECT_GT(failAt, 2);  // the heap grew more than once
  // No room even for the search's state.
  Searcher s(t.tree);
  {
    testsupport::FailingAllocations fail(1);
    s.setNearest(p);
    EXPECT_TRUE(fail.hasFailed());
  }
  s.setPreStart();
  EXPECT_EQ(s.nextStep(), -2);
}

}  // namespace
