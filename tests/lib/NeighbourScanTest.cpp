// Neighbour scans give every record in the order of a search of everything,
// each with what a range search over its own rectangle delivers, in that
// order; on packed and grown trees of one leaf and of several levels, with
// more neighbours than one call hands out, and two scans side by side.
#include <gtest/gtest.h>

#include <vector>

#include "RecordSets.h"
#include "TestTree.h"

namespace {

// A record and its neighbours as one scan gives them.
struct Scanned {
  int id;
  std::vector<int> neighbours;
};

// Scans group g to its end.
std::vector<Scanned> scanGroup(NeighbourScan& s, const NeighbourGroups& groups,
                               int32_t g) {
  std::vector<Scanned> out;
  EXPECT_EQ(s.startGroup(groups, g), 0);
  int next;
  while ((next = s.nextRecord()) == 0) {
    Scanned r{s.id.idx, {}};
    const RecId* found;
    for (int n; (n = s.nextNeighbours(&found)) > 0;) {
      EXPECT_LE(n, 256);
      for (int k = 0; k < n; k++) r.neighbours.push_back(found[k].idx);
    }
    EXPECT_EQ(s.nextNeighbours(&found), 0);  // and stays done
    out.push_back(r);
  }
  EXPECT_EQ(next, -1);
  EXPECT_EQ(s.nextRecord(), -1);
  return out;
}

TEST(NeighbourScan, GivesEachRecordTheSearchOfItsRectangle) {
  for (Layout layout : {Layout::clustered, Layout::allEqual}) {
    for (int n : {0, 1, 10, 11, 300, 5000}) {
      if (layout == Layout::allEqual && n > 300) continue;  // n^2 neighbours
      for (bool packed : {true, false}) {
        SCOPED_TRACE(std::string(layoutName(layout)) + " " + std::to_string(n) +
                     (packed ? " packed" : " inserted"));
        TestTree t;
        t.store.rects = makeRects(layout, n, 7);
        std::vector<RecId> ids = idsUpTo(n);
        if (packed)
          ASSERT_EQ(t.tree.loadRecords(ids.data(), n), 0);
        else
          for (int i = 0; i < n; i++) ASSERT_EQ(t.tree.insertRecord(i), 0);
        std::vector<RecId> order((size_t)n);
        ASSERT_EQ(t.tree.listRecords(order.data(), n), n);

        NeighbourGroups groups;
        ASSERT_EQ(groups.init(t.tree), 0);
        ASSERT_EQ(groups.recordsBefore(groups.numGroups()), n);
        if (n > 0 && n <= 10) {
          EXPECT_EQ(groups.numGroups(), 1);
        }
        NeighbourScan s;
        size_t k = 0;
        for (int32_t g = 0; g < groups.numGroups(); g++) {
          ASSERT_EQ(groups.recordsBefore(g), (int64_t)k);
          std::vector<Scanned> got = scanGroup(s, groups, g);
          int64_t neighbours = 0;
          for (const Scanned& r : got) {
            ASSERT_LT(k, order.size());
            EXPECT_EQ(r.id, order[k++].idx);
            XyRangeI own = t.store.rects[(size_t)r.id].rngI();
            EXPECT_EQ(r.neighbours, expectedSearch(t.rep(), own)) << r.id;
            neighbours += (int64_t)r.neighbours.size();
          }
          EXPECT_EQ((int64_t)got.size(),
                    groups.recordsBefore(g + 1) - groups.recordsBefore(g));
          // A bound, and past a cap a value above it.
          EXPECT_GE(groups.neighbourBound(g, INT64_MAX), neighbours);
          if (neighbours > 1) {
            EXPECT_GT(groups.neighbourBound(g, neighbours - 1), neighbours - 1);
          }
        }
        EXPECT_EQ(k, order.size());
      }
    }
  }
}

TEST(NeighbourScan, ScansSideBySideKeepTheirOwnPlaces) {
  TestTree t;
  t.store.rects = makeRects(Layout::uniform, 4000, 2);
  std::vector<RecId> ids = idsUpTo(4000);
  ASSERT_EQ(t.tree.loadRecords(ids.data(), 4000), 0);
  NeighbourGroups groups;
  ASSERT_EQ(groups.init(t.tree), 0);
  ASSERT_GT(groups.numGroups(), 2);
  const int32_t last = groups.numGroups() - 1;
  NeighbourScan a, b, alone;
  std::vector<Scanned> expectA = scanGroup(alone, groups, 0);
  std::vector<Scanned> expectB = scanGroup(alone, groups, last);
  ASSERT_EQ(a.startGroup(groups, 0), 0);
  ASSERT_EQ(b.startGroup(groups, last), 0);
  // Record by record, in turn.
  std::vector<Scanned> gotA, gotB;
  for (bool more = true; more;) {
    more = false;
    for (NeighbourScan* s : {&a, &b}) {
      if (s->nextRecord() != 0) continue;
      more = true;
      Scanned r{s->id.idx, {}};
      const RecId* found;
      for (int n; (n = s->nextNeighbours(&found)) > 0;)
        for (int k = 0; k < n; k++) r.neighbours.push_back(found[k].idx);
      (s == &a ? gotA : gotB).push_back(r);
    }
  }
  ASSERT_EQ(gotA.size(), expectA.size());
  ASSERT_EQ(gotB.size(), expectB.size());
  for (size_t i = 0; i < gotA.size(); i++)
    EXPECT_EQ(gotA[i].neighbours, expectA[i].neighbours);
  for (size_t i = 0; i < gotB.size(); i++)
    EXPECT_EQ(gotB[i].neighbours, expectB[i].neighbours);
}

TEST(NeighbourScan, EmptyTreeHasNoGroups) {
  TestTree t;
  NeighbourGroups groups;
  ASSERT_EQ(groups.init(t.tree), 0);
  EXPECT_EQ(groups.numGroups(), 0);
  EXPECT_EQ(groups.recordsBefore(0), 0);
  XyRtree bare;  // no representation
  EXPECT_EQ(groups.init(bare), -1);
  EXPECT_EQ(groups.numGroups(), 0);
}

}  // namespace
