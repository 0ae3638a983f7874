// Insertion: placement, subtree choice, the quadratic split and the covers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "TestTree.h"

namespace {

TEST(Insert, FirstRecordMakesOneTopLeaf) {
  TestTree tt;
  tt.insert(0.5, -0.5, 1.5, 2.0);
  UfRep& rep = tt.rep();
  // One level is the root entry itself, which is not a node, and the other the single leaf; hence
  // two levels but one created node.
  EXPECT_EQ(rep.numLevels, 2);
  EXPECT_EQ(rep.numCreatedNodes, 1);
  EXPECT_EQ(rep.numRecords, 1);
  UfNode* top = tt.top();
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->num, 0);
  EXPECT_EQ(top->n, 1);
  EXPECT_EQ(top->parent, nullptr);
  EXPECT_EQ(top->parentIdx, -1);
  EXPECT_EQ(top->memb(0).id.idx, 0);
  // Stored rectangles are integers rounded outward: 0.5 and -0.5 go down to 0 and -1, 1.5 goes up
  // to 2, and 2.0 stays.
  EXPECT_TRUE(top->memb(0).rng.isEqual(rectI(0, -1, 2, 2)));
  EXPECT_TRUE(rep.root.rng.isEqual(rectI(0, -1, 2, 2)));
  EXPECT_EQ(tt.tree.numRecords, 1);
  EXPECT_STREQ(tt.tree.rng.str(), "(0.0,-1.0),(2.0,2.0)");
  EXPECT_EQ(tt.store.numRngCalls, 1);
  EXPECT_TRUE(treeIsValid(rep));  // includes the empty unused slots
}

TEST(Insert, EmptyIntegerRectangleIsNeitherPlacedNorCounted) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const XyRange unplaced[] = {
      emptyRange(),       rect(2, 0, 0.5, 1),  // inverted even after rounding
      rect(0, 5, 1, 3),  // upside down in y: holds no point
      rect(nan, 0, 1, 1), rect(0, 0, 1, nan),
  };
  // Each rectangle is tried first on an empty tree, where no node may be created, and then beside
  // a placed record, where count and cover must stay. Skipping is no failure, so insertRecord
  // still returns 0.
  for (const XyRange& r : unplaced) {
    TestTree tt;
    EXPECT_EQ(tt.tree.insertRecord(tt.add(r)), 0);
    EXPECT_EQ(tt.rep().numRecords, 0);
    EXPECT_EQ(tt.rep().numLevels, 0);
    EXPECT_EQ(tt.rep().numCreatedNodes, 0);
    EXPECT_TRUE(tt.tree.rng.isEmpty());
    EXPECT_TRUE(treeIsValid(tt.rep()));

    tt.insert(3, 3, 4, 4);
    EXPECT_EQ(tt.tree.insertRecord(tt.add(r)), 0);
    EXPECT_EQ(tt.tree.numRecords, 1);
    EXPECT_STREQ(tt.tree.rng.str(), "(3.0,3.0),(4.0,4.0)");
    EXPECT_TRUE(treeIsValid(tt.rep()));
    EXPECT_TRUE(searchIds(tt.tree, unlimitedRange()) == std::vector<int>{1});
  }

  // Inverted as doubles but not once rounded outward: placed and counted.
  TestTree tt;
  tt.insert(0.5, 0, 0.4, 1);
  EXPECT_EQ(tt.tree.numRecords, 1);
  EXPECT_TRUE(tt.rep().root.rng.isEqual(rectI(0, 0, 1, 1)));
  EXPECT_TRUE(treeIsValid(tt.rep()));
}

TEST(Insert, FractionalAndHugeRectanglesAreStoredRoundedOutward) {
  TestTree tt;
  tt.insert(0.5, 0.5, 1.5, 2.25);
  // Bounds beyond the 32-bit range are clamped to its limits. The rectangle has no height, but 3
  // to 3 still holds points and is placed.
  tt.insert(-1e12, 3, std::numeric_limits<double>::infinity(), 3);
  TreeShape shape;
  ASSERT_TRUE(treeIsValid(tt.rep(), &shape));
  EXPECT_EQ(shape.leaves,
            (std::vector<LeafMemb>{{0, rectI(0, 0, 2, 3)},
                                   {1, rectI(INT32_MIN, 3, INT32_MAX, 3)}}));
}

TEST(Insert, EleventhRecordSplitsTheTopNode) {
  // The eleventh lies inside the first ten's cover, or outside it.
  for (double x11 : {4.0, 20.0}) {
    TestTree tt;
    for (int i = 0; i < 10; ++i) tt.insert(i, 0, i + 1, 1);
    EXPECT_EQ(tt.top()->n, 10);
    EXPECT_EQ(tt.rep().numLevels, 2);
    tt.insert(x11, 0, x11 + 1, 1);
    UfRep& rep = tt.rep();
    EXPECT_EQ(rep.numLevels, 3);
    // The full leaf keeps number 0, its new sibling gets 1 and the new top above both gets 2,
    // which also raises the level count from 2 to 3.
    EXPECT_EQ(rep.numCreatedNodes, 3);
    ASSERT_EQ(tt.top()->n, 2);
    EXPECT_EQ(tt.top()->num, 2);
    int n0 = tt.top()->memb(0).id.node->n, n1 = tt.top()->memb(1).id.node->n;
    EXPECT_TRUE((n0 == 5 && n1 == 6) || (n0 == 6 && n1 == 5)) << n0 << n1;
    EXPECT_TRUE(rep.root.rng.isEqual(rectI(0, 0, x11 < 10 ? 10 : 21, 1)));
    EXPECT_TRUE(treeIsValid(rep));
  }
}

// The leaves are listed in slot order, so a case fixes not only which records stay together but
// also the order in which the split moves them.
struct SplitCase {
  const char* name;
  std::vector<XyRange> rects;  // inserted in order into an empty tree
  std::vector<int> leaf0, leaf1;
};

TEST(Split, GroupsOfKnownInputs) {
  // The waste of a pair is the area of its union less both areas. One small and one large
  // rectangle waste 100 - 16 - 64 = 20, two small ones -16 and two large ones -64, so the seeds
  // are one of each kind, first met in slots 0 and 5.
  const XyRange a = rect(0, 0, 4, 4), b = rect(2, 2, 10, 10),
                u = rect(0, 0, 1, 1);
  const SplitCase cases[] = {
      // All wastes equal: seeds are slots 0 and 1; record 1 becomes the new
      // node's seed and the pending record takes its slot.
      {"identical",
       std::vector<XyRange>(11, u),
       {0, 10, 9, 8, 7, 6},
       {1, 2, 3, 4, 5}},
      {"five small then six large",
       {a, a, a, a, a, b, b, b, b, b, b},
       {4, 1, 2, 3, 0},
       {5, 10, 9, 8, 7, 6}},
      {"five large then six small",
       {b, b, b, b, b, a, a, a, a, a, a},
       {4, 1, 2, 3, 0},
       {5, 10, 9, 8, 7, 6}},
      // Record 1 lies inside both groups' covers (growth 0 in both): the
      // group with the smaller cover (30 against 54) takes it.
      {"inside both covers",
       {rect(5, 1, 9, 5), rect(3, 2, 5, 3), rect(4, 4, 5, 7), rect(2, 5, 5, 10),
        rect(2, 4, 4, 8), rect(2, 0, 4, 1), rect(3, 5, 8, 7), rect(0, 1, 4, 3),
        rect(3, 0, 4, 3), rect(5, 1, 7, 5), rect(4, 1, 5, 4)},
       {0, 9, 6, 7, 10},
       {3, 4, 2, 5, 8, 1}},
      // Record 6 grows both covers by 3: the group with the smaller cover
      // (9 against 15) takes it.
      {"equal non-zero growth",
       {rect(1, 1, 4, 2), rect(5, 1, 6, 2), rect(5, 0, 7, 1), rect(0, 1, 1, 2),
        rect(2, 0, 5, 1), rect(1, 2, 3, 3), rect(4, 2, 6, 3), rect(5, 2, 8, 3),
        rect(5, 1, 8, 2), rect(4, 1, 5, 2), rect(6, 1, 8, 2)},
       {2, 8, 10, 7, 1, 6},
       {5, 3, 0, 4, 9}},
  };
  for (const SplitCase& tc : cases) {
    TestTree tt;
    for (const XyRange& r : tc.rects) tt.insert(r);
    ASSERT_TRUE(treeIsValid(tt.rep())) << tc.name;
    ASSERT_EQ(tt.top()->n, 2) << tc.name;
    UfNode* n0 = tt.top()->memb(0).id.node;
    UfNode* n1 = tt.top()->memb(1).id.node;
    EXPECT_EQ(n0->num, 0) << tc.name;
    EXPECT_EQ(n1->num, 1) << tc.name;
    EXPECT_EQ(leafIds(n0), tc.leaf0) << tc.name;
    EXPECT_EQ(leafIds(n1), tc.leaf1) << tc.name;
  }
}

TEST(Split, FarPendingRecordStaysTheNewNodesSeed) {
  TestTree tt;
  // Two rows of five unit squares. Record 10 wastes most with record 0, whose union with it has
  // area 101 * 101 = 10201, so these two become the seeds.
  for (int i = 0; i < 10; ++i) tt.insert(i % 5, i / 5, i % 5 + 1, i / 5 + 1);
  tt.insert(100, 100, 101, 101);
  ASSERT_TRUE(treeIsValid(tt.rep()));
  UfNode* n0 = tt.top()->memb(0).id.node;
  UfNode* n1 = tt.top()->memb(1).id.node;
  EXPECT_EQ(n1->memb(0).id.idx, 10);
  EXPECT_EQ(n0->memb(0).id.idx, 0);
  // The near squares go to leaf 0 until it has six. The four left must then join record 10, or its
  // node would stay below five members.
  EXPECT_EQ(n0->n, 6);
  EXPECT_EQ(n1->n, 5);
}

TEST(Split, DegenerateRectanglesStillSplitFiveAndSix) {
  // Every rectangle here has area 0, and for the segments and the single point so do the unions,
  // so area gives no preference; both nodes must still reach five members.
  struct {
    const char* name;
    XyRange (*make)(int);
  } cases[] = {
      {"points", [](int i) { return rect(i, 2 * i, i, 2 * i); }},
      {"vertical segments", [](int i) { return rect(3, i, 3, i + 2); }},
      {"horizontal segments", [](int i) { return rect(i, 0, i + 5, 0); }},
      {"one point", [](int) { return rect(7, 7, 7, 7); }},
  };
  for (auto& tc : cases) {
    TestTree tt;
    for (int i = 0; i < 11; ++i) tt.insert(tc.make(i));
    ASSERT_TRUE(treeIsValid(tt.rep())) << tc.name;
    ASSERT_EQ(tt.top()->n, 2) << tc.name;
    int n0 = tt.top()->memb(0).id.node->n, n1 = tt.top()->memb(1).id.node->n;
    EXPECT_EQ(n0 + n1, 11) << tc.name;
    EXPECT_TRUE(n0 == 5 || n0 == 6) << tc.name;
  }
}

struct ChoiceCase {
  const char* name;
  std::vector<XyRange> rects;  // make leaves 0 and 1
  XyRange added;
  int expectedLeafNum;
};

TEST(ChooseSubtree, LeastEnlargementThenSmallerAreaThenLowerSlot) {
  const XyRange a = rect(0, 0, 4, 4), b = rect(2, 2, 10, 10),
                u = rect(0, 0, 1, 1);
  // The order of insertion decides which leaf holds which kind: the first five go to leaf 0 and
  // the other six to leaf 1.
  const std::vector<XyRange> smallFirst = {a, a, a, a, a, b, b, b, b, b, b};
  const std::vector<XyRange> largeFirst = {b, b, b, b, b, a, a, a, a, a, a};
  const std::vector<XyRange> same(11, u);
  // Worked for the case nearer the smaller: the small cover grows from 16 to 25, by 9, while the
  // large one would grow from 64 to 121, by 57, so leaf 0 takes the record.
  const ChoiceCase cases[] = {
      // Leaf 0 covers a (area 16), leaf 1 covers b (area 64), or reversed.
      {"inside both, smaller in slot 0", smallFirst, rect(3, 3, 3, 3), 0},
      {"inside both, smaller in slot 1", largeFirst, rect(3, 3, 3, 3), 1},
      {"inside the larger only", smallFirst, rect(9, 9, 9, 9), 1},
      {"inside the larger only, reversed", largeFirst, rect(9, 9, 9, 9), 0},
      {"nearer the smaller", smallFirst, rect(-1, -1, 0, 0), 0},
      // Enlargement 8 of the larger against 28 of the smaller, although the
      // smaller's union would be the smaller rectangle.
      {"grows least though larger", smallFirst, rect(11, 2, 11, 2), 1},
      {"equal leaves, inside", same, rect(0, 0, 1, 1), 0},
      {"equal leaves, outside", same, rect(5, 5, 6, 6), 0},
  };
  for (const ChoiceCase& tc : cases) {
    TestTree tt;
    for (const XyRange& r : tc.rects) tt.insert(r);
    // After the split a leaf has at most six members, so the twelfth record fits without another
    // split and the leaf numbers hold.
    int id = tt.insert(tc.added);
    UfNode* leaf = leafOf(tt.rep(), id);
    ASSERT_NE(leaf, nullptr) << tc.name;
    EXPECT_EQ(leaf->num, tc.expectedLeafNum) << tc.name;
    EXPECT_TRUE(treeIsValid(tt.rep())) << tc.name;
  }
}

TEST(Insert, GrowingTallTreesKeepsLinksCountsAndCovers) {
  TestTree tt;
  long calls = 0;
  for (int i = 0; i < 1200; ++i) {
    // Interleaved so that splits happen all over the tree.
    int k = (i * 37) % 1200;
    double x = (k % 40) * 2.5, y = (k / 40) * 1.5;
    tt.insert(x, y, x + 0.5 + (k % 3), y + (k % 2));
    EXPECT_EQ(tt.store.numRngCalls, ++calls);
    if (i % 50 == 0 || i < 120) {
      ASSERT_TRUE(treeIsValid(tt.rep())) << i;
    }
  }
  ASSERT_TRUE(treeIsValid(tt.rep()));
  // At ten members a node, 1200 records need at least 120 leaves, then 12, 2 and 1 nodes above;
  // with the root entry that makes five levels or more.
  EXPECT_GE(tt.rep().numLevels, 5);
  EXPECT_EQ(tt.tree.numRecords, 1200);
}

TEST(Insert, SameIdentifierTwiceIsStoredTwice) {
  TestTree tt;
  int id = tt.insert(1, 1, 2, 2);
  // Insertion does not look for an identifier already present: a second entry is made, and a
  // search delivers both.
  tt.tree.insertRecord(id);
  TreeShape shape;
  ASSERT_TRUE(treeIsValid(tt.rep(), &shape));
  EXPECT_EQ(shape.leaves.size(), 2u);
  EXPECT_EQ(searchIds(tt.tree, unlimitedRange()), (std::vector<int>{0, 0}));
}

}  // namespace
