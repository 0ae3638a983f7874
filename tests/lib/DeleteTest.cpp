// Deletion with condensation, and emptying the whole tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "TestTree.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define TARVO_TEST_LEAK_CHECK 1
#endif

namespace {

// Everything a failed deletion must leave as it was.
struct Snapshot {
  short numLevels;
  int32_t numRecords, numCreatedNodes, ownerNumRecords;
  XyRangeI rootRng;
  std::vector<LeafMemb> leaves;
  std::vector<UfNode*> nodes;
  std::vector<std::vector<intptr_t>> slotIds;

  explicit Snapshot(TestTree& tt) {
    UfRep& rep = tt.rep();
    TreeShape shape;
    EXPECT_TRUE(treeIsValid(rep, &shape));
    numLevels = rep.numLevels;
    numRecords = rep.numRecords;
    numCreatedNodes = rep.numCreatedNodes;
    ownerNumRecords = tt.tree.numRecords;
    rootRng = rep.root.rng;
    leaves = shape.leaves;
    nodes = shape.nodes;
    for (UfNode* node : nodes) {
      std::vector<intptr_t> ids;
      for (int j = 0; j < node->n; ++j) ids.push_back(node->memb(j).id.word);
      slotIds.push_back(ids);
    }
  }
  bool operator==(const Snapshot& o) const {
    return numLevels == o.numLevels && numRecords == o.numRecords &&
           numCreatedNodes == o.numCreatedNodes &&
           ownerNumRecords == o.ownerNumRecords && rootRng.isEqual(o.rootRng) &&
           leaves == o.leaves && nodes == o.nodes && slotIds == o.slotIds;
  }
};

void expectEmptyTree(TestTree& tt) {
  UfRep& rep = tt.rep();
  EXPECT_EQ(rep.numLevels, 0);
  EXPECT_EQ(rep.numRecords, 0);
  EXPECT_EQ(rep.numCreatedNodes, 0);
  EXPECT_EQ(rep.root.id.node, nullptr);
  EXPECT_TRUE(isEmptyEncoding(rep.root.rng));
  EXPECT_EQ(tt.tree.numRecords, 0);
  EXPECT_STREQ(tt.tree.rng.str(), "<empty range>");
  EXPECT_EQ(tt.tree.rng.ll.x, 0.0);
  EXPECT_EQ(tt.tree.rng.ur.x, -1.0);
  EXPECT_TRUE(treeIsValid(rep));
}

TEST(Delete, SoleRecordEmptiesTheTree) {
  TestTree tt;
  int id = tt.insert(2, 3, 4, 5);
  EXPECT_EQ(tt.del(id), 0);
  expectEmptyTree(tt);
  // Node numbers start again.
  tt.insert(0, 0, 1, 1);
  EXPECT_EQ(tt.top()->num, 0);
  EXPECT_EQ(tt.rep().numCreatedNodes, 1);
}

TEST(Delete, AbsentIdentifierChangesNothing) {
  for (int numRecords : {1, 7, 60}) {
    TestTree tt;
    for (int i = 0; i < numRecords; ++i) tt.insert(i % 8, i / 8, i % 8 + 1, 2);
    int deleted = tt.insert(0, 0, 1, 1);
    ASSERT_EQ(tt.del(deleted), 0);
    int neverInserted = tt.add(rect(0, 0, 1, 1));
    int emptyRect = tt.add(emptyRange());
    int elsewhere = tt.add(rect(500, 500, 501, 501));
    Snapshot before(tt);
    for (int id : {deleted, neverInserted, emptyRect, elsewhere}) {
      long calls = tt.store.numRngCalls;
      EXPECT_EQ(tt.del(id), -1) << numRecords << " records, id " << id;
      EXPECT_EQ(tt.store.numRngCalls, calls + 1);
      EXPECT_TRUE(Snapshot(tt) == before) << numRecords << " records";
    }
  }
}

TEST(Delete, OneNodeTreeShrinksRootOnlyWhenBorderWasTouched) {
  TestTree tt;
  tt.insert(0, 0, 10, 10);  // 0: defines the whole border
  tt.insert(2, 2, 3, 3);    // 1: strictly inside
  tt.insert(5, 5, 6, 6);    // 2
  tt.insert(1, 1, 2, 2);    // 3
  UfRep& rep = tt.rep();

  EXPECT_EQ(tt.del(1), 0);
  EXPECT_EQ(leafIds(tt.top()), (std::vector<int>{0, 3, 2}));
  EXPECT_TRUE(rep.root.rng.isEqual(rectI(0, 0, 10, 10)));
  EXPECT_TRUE(treeIsValid(rep));

  EXPECT_EQ(tt.del(0), 0);
  EXPECT_EQ(leafIds(tt.top()), (std::vector<int>{2, 3}));
  EXPECT_TRUE(rep.root.rng.isEqual(rectI(1, 1, 6, 6)));
  EXPECT_STREQ(tt.tree.rng.str(), "(1.0,1.0),(6.0,6.0)");
  EXPECT_EQ(tt.tree.numRecords, 2);
  EXPECT_TRUE(treeIsValid(rep));
}

// Eleven identical records: leaf 0 {0,10,9,8,7,6}, leaf 1 {1,2,3,4,5}.
void buildIdentical11(TestTree& tt) {
  for (int i = 0; i < 11; ++i) tt.insert(0, 0, 1, 1);
}

TEST(Delete, LeafAboveMinimumPlacesNothingAgain) {
  TestTree tt;
  buildIdentical11(tt);
  UfNode* leaf0 = tt.top()->memb(0).id.node;
  long calls = tt.store.numRngCalls;
  EXPECT_EQ(tt.del(10), 0);
  EXPECT_EQ(tt.store.numRngCalls, calls + 1);
  EXPECT_EQ(tt.top()->memb(0).id.node, leaf0);
  EXPECT_EQ(leafIds(leaf0), (std::vector<int>{0, 6, 9, 8, 7}));
  EXPECT_EQ(tt.rep().numLevels, 3);
  EXPECT_EQ(tt.rep().numCreatedNodes, 3);
  EXPECT_EQ(tt.tree.numRecords, 10);
  EXPECT_TRUE(treeIsValid(tt.rep()));
}

TEST(Delete, TwoLeavesOfFiveCondenseIntoOneNode) {
  TestTree tt;
  buildIdentical11(tt);
  ASSERT_EQ(tt.del(6), 0);  // leaf 0 now holds 5
  long calls = tt.store.numRngCalls;
  EXPECT_EQ(tt.del(1), 0);
  // The lookup only: the records placed again keep their stored rectangles.
  EXPECT_EQ(tt.store.numRngCalls, calls + 1);
  UfRep& rep = tt.rep();
  EXPECT_EQ(rep.numLevels, 2);
  EXPECT_EQ(rep.numRecords, 9);
  EXPECT_EQ(rep.numCreatedNodes, 3);
  ASSERT_NE(tt.top(), nullptr);
  EXPECT_EQ(tt.top()->num, 0);
  EXPECT_EQ(leafIds(tt.top()), (std::vector<int>{0, 10, 9, 8, 7, 2, 3, 4, 5}));
  EXPECT_TRUE(treeIsValid(rep));
}

TEST(Delete, SearchPrintAndRemoveAllNeverAskTheHandler) {
  TestTree tt;
  for (int i = 0; i < 300; ++i)
    tt.insert(i % 17, i / 17, i % 17 + 1, i / 17 + 2);
  long calls = tt.store.numRngCalls;
  searchIds(tt.tree, unlimitedRange());
  captureStdout([&] { tt.tree.printLevels(0, -1); });
  tt.tree.removeAll();
  EXPECT_EQ(tt.store.numRngCalls, calls);
}

TEST(RemoveAll, FreesEverythingAndNumberingRestarts) {
  TestTree tt;
  for (int i = 0; i < 25; ++i) tt.insert(i, i, i + 2, i + 2);
  ASSERT_EQ(tt.rep().numLevels, 3);
  tt.tree.removeAll();
  expectEmptyTree(tt);
  tt.tree.removeAll();  // on an empty tree: nothing
  expectEmptyTree(tt);
  tt.insert(0, 0, 1, 1);
  EXPECT_EQ(tt.top()->num, 0);
  EXPECT_TRUE(treeIsValid(tt.rep()));
}

// The handler's answer for the records that condensation places again has
// changed since they were inserted: they keep their stored rectangles, so
// no record is lost and the counts stay true.
TEST(Delete, CondensationKeepsTheStoredRectangles) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    XyRange answer;
  } cases[] = {
      {"NaN", rect(nan, 0, 1, 1)},
      {"empty", rect(2, 0, 1, 1)},
      {"upside down", rect(0, 5, 1, 3)},
      {"moved away", rect(500, 500, 501, 501)},
  };
  for (const auto& tc : cases) {
    TestTree tt;
    buildIdentical11(tt);
    ASSERT_EQ(tt.del(6), 0);  // leaf 0 {0,10,9,8,7} and leaf 1 {1..5}
    for (int id = 2; id <= 5; ++id) tt.store.rects[(size_t)id] = tc.answer;
    ASSERT_EQ(tt.del(1), 0) << tc.name;  // places 2..5 again
    TreeShape shape;
    ASSERT_TRUE(treeIsValid(tt.rep(), &shape)) << tc.name;
    ASSERT_EQ(shape.leaves.size(), 9u) << tc.name;
    for (const LeafMemb& m : shape.leaves)
      EXPECT_TRUE(m.rng.isEqual(rectI(0, 0, 1, 1))) << tc.name << " " << m;
    EXPECT_EQ(searchIds(tt.tree, rect(0, 0, 1, 1)).size(), 9u) << tc.name;
    // The records whose answer is still right delete down to the others,
    // which the tree cannot find by their new answer.
    for (int id : {0, 10, 9, 8, 7}) EXPECT_EQ(tt.del(id), 0) << tc.name;
    for (int id = 2; id <= 5; ++id) EXPECT_EQ(tt.del(id), -1) << tc.name;
    EXPECT_EQ(tt.tree.numRecords, 4) << tc.name;
    // Told the old answer again, the tree finds and deletes them.
    for (int id = 2; id <= 5; ++id) {
      tt.store.rects[(size_t)id] = rect(0, 0, 1, 1);
      EXPECT_EQ(tt.del(id), 0) << tc.name;
    }
    expectEmptyTree(tt);
  }
}

// An identifier inserted twice is two records, wherever the second lies:
// deleting it removes one, also when condensation places the other again.
TEST(Delete, SameIdentifierTwiceIsDeletedOnceEachTime) {
  for (int numRecords : {2, 11, 40, 150}) {
    TestTree tt;
    for (int i = 0; i < numRecords; ++i)
      tt.insert(i % 7, i / 7, i % 7 + 1, i / 7 + 1);
    std::vector<int> twice;
    for (int id = 0; id < numRecords; id += 3) {
      ASSERT_EQ(tt.tree.insertRecord(id), 0);
      twice.push_back(id);
    }
    int total = tt.tree.numRecords;
    for (int id : twice) {
      for (int copies = 2; copies >= 1; --copies) {
        std::vector<int> found = searchIds(tt.tree, tt.store.rects[id]);
        EXPECT_EQ(std::count(found.begin(), found.end(), id), copies)
            << numRecords << " records, id " << id;
        ASSERT_EQ(tt.del(id), 0);
        EXPECT_EQ(tt.tree.numRecords, --total);
        ASSERT_TRUE(treeIsValid(tt.rep())) << numRecords << " records";
      }
      EXPECT_EQ(tt.del(id), -1);
    }
  }
}

// Portable pseudo-random numbers: raw Mersenne Twister output is fixed by
// the language, unlike its distributions.
struct Lcg {
  std::mt19937 gen;
  explicit Lcg(unsigned seed) : gen(seed) {}
  int below(int n) { return (int)(gen() % (uint32_t)n); }
};

void insertRandomRecords(TestTree& tt, unsigned seed, int count) {
  Lcg r(seed);
  for (int i = 0; i < count; ++i) {
    int x = r.below(1000), y = r.below(1000);
    tt.insert(x, y, x + r.below(60), y + r.below(60));
  }
}

// Re-placing the cut-out records splits nodes up to the top, so the tree
// grows a level while the detached subtree still waits to be freed. The case
// was found by deleting each record of random trees of 80.
TEST(Delete, TreeGrowingDuringReplacementFreesTheCutOutBlocks) {
  const unsigned kSeed = 6;
  const int kVictim = 11;
  TestTree tt;
  insertRandomRecords(tt, kSeed, 80);
  ASSERT_TRUE(treeIsValid(tt.rep()));
  ASSERT_EQ(tt.rep().numLevels, 3);
  UfNode* victimLeaf = leafOf(tt.rep(), kVictim);
  ASSERT_NE(victimLeaf, nullptr);
  ASSERT_EQ(victimLeaf->n, 5);  // so its whole leaf is cut out
  long calls = tt.store.numRngCalls;

  ASSERT_EQ(tt.del(kVictim), 0);
  EXPECT_EQ(tt.rep().numLevels, 4);
  EXPECT_EQ(tt.store.numRngCalls, calls + 1);
  EXPECT_TRUE(treeIsValid(tt.rep()));
  EXPECT_EQ(tt.tree.numRecords, 79);
  for (int id = 0; id < 80; ++id) {
    std::vector<int> got = searchIds(tt.tree, tt.store.rects[id]);
    EXPECT_EQ(std::count(got.begin(), got.end(), id), id == kVictim ? 0 : 1)
        << id;
  }
#ifdef TARVO_TEST_LEAK_CHECK
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

}  // namespace
