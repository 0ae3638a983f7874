// Listing every record: the order of a search of the unlimited range, for
// packed and grown trees of every size and any thread count; a capacity
// cuts the list short; bad arguments list nothing.
#include <gtest/gtest.h>

#include <vector>

#include "RecordSets.h"
#include "TestTree.h"

namespace {

std::vector<int> listed(XyRtree& tree, int32_t capacity, int threads) {
  std::vector<RecId> out((size_t)capacity + 1, RecId(-7));
  int32_t n = tree.listRecords(out.data(), capacity, threads);
  EXPECT_EQ(out[(size_t)capacity].word, -7) << "written past the capacity";
  std::vector<int> ids;
  for (int32_t i = 0; i < n; i++) ids.push_back(out[(size_t)i].idx);
  return ids;
}

TEST(ListRecords, GivesTheSearchOrderForEveryThreadCount) {
  // Sizes around the parallel threshold and trees of one to five levels.
  for (int n : {0, 1, 10, 11, 1000, 70000, 300000}) {
    for (bool packed : {true, false}) {
      if (!packed && n > 70000) continue;  // one by one is slow to build
      SCOPED_TRACE(std::to_string(n) + (packed ? " packed" : " inserted"));
      TestTree t;
      t.store.rects = makeRects(Layout::clustered, n, 5);
      std::vector<RecId> ids = idsUpTo(n);
      if (packed)
        ASSERT_EQ(t.tree.loadRecords(ids.data(), n, 4), 0);
      else
        for (int i = 0; i < n; i++) ASSERT_EQ(t.tree.insertRecord(i), 0);
      const std::vector<int> expected = searchIds(t.tree, unlimitedRange());
      ASSERT_EQ((int)expected.size(), n);
      for (int threads : {1, 2, 7, 64, 1000})
        EXPECT_EQ(listed(t.tree, n, threads), expected) << threads;
      // A capacity below the count gives the first records only.
      if (n > 0) {
        const int32_t cut = n / 3;
        std::vector<int> first(expected.begin(), expected.begin() + cut);
        EXPECT_EQ(listed(t.tree, cut, 8), first);
      }
    }
  }
}

// A packed tree keeps its leaves side by side in search order until it
// changes; after deletions (which condense and place records again) and
// insertions the list follows the changed tree, and the blocks of the
// packing and of the pool are freed once each when it is packed again.
TEST(ListRecords, FollowsAPackedTreeThatChanged) {
  const int n = 70000;
  TestTree t;
  t.store.rects = makeRects(Layout::clustered, n, 8);
  std::vector<RecId> ids = idsUpTo(n);
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    ASSERT_EQ(t.tree.loadRecords(ids.data(), n, 4), 0);
    EXPECT_EQ(listed(t.tree, n, 4), searchIds(t.tree, unlimitedRange()));
    for (int i = round; i < n; i += 7) {
      RecId id(i);
      ASSERT_EQ(t.tree.deleteRecord(id), 0) << i;
    }
    ASSERT_TRUE(treeIsValid(t.rep()));
    for (int i = round; i < n; i += 14) ASSERT_EQ(t.tree.insertRecord(i), 0);
    ASSERT_TRUE(treeIsValid(t.rep()));
    const std::vector<int> expected = searchIds(t.tree, unlimitedRange());
    ASSERT_EQ((int32_t)expected.size(), t.tree.numRecords);
    for (int threads : {1, 4})
      EXPECT_EQ(listed(t.tree, t.tree.numRecords, threads), expected);
    t.tree.removeAll();
  }
}

TEST(ListRecords, RejectsBadArgumentsAndMissingRepresentation) {
  TestTree t;
  t.store.rects = makeRects(Layout::uniform, 20, 1);
  for (int i = 0; i < 20; i++) ASSERT_EQ(t.tree.insertRecord(i), 0);
  RecId out[1];
  EXPECT_EQ(t.tree.listRecords(out, -1), -1);
  EXPECT_EQ(t.tree.listRecords(nullptr, 5), -1);
  EXPECT_EQ(t.tree.listRecords(nullptr, 0), 0);
  XyRtree none;
  EXPECT_EQ(none.listRecords(out, 1), -1);
}

// A representation without a listing of its own, and without searches.
class OneLevelRep : public XyRtreeRep {
 public:
  SearcherRep* createSearcherRep() override { return nullptr; }
  void removeAll() override {}
  int insertRecord(RecId&) override { return -1; }
};

TEST(ListRecords, InterfaceDefaultNeedsASearch) {
  XyRtree tree(new OneLevelRep);
  RecId out[4];
  EXPECT_EQ(tree.listRecords(out, 4), -1);
}

}  // namespace
