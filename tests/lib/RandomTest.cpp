// Randomized insertion and deletion checked against a plain model: the
// invariant checker after the operations, searches against a brute-force
// scan of the stored integer rectangles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "TestTree.h"

namespace {

// Runs each random operation on the tree and on a plain map of what should be stored, and compares
// the two. verifyTree checks structure and contents, verifySearches the results. All choices come
// from one generator, so calls must keep their order for a seed to repeat a failure.
class RandomTree {
 public:
  RandomTree(unsigned seed, int worldSize)
      : gen_(seed), world_(worldSize), seed_(seed) {}

  TestTree tt;

  int below(int n) { return (int)(gen_() % (uint32_t)n); }
  double coord() {
    // Mostly integers, some halves and odd fractions.
    double v = below(world_);
    switch (below(4)) {
      case 0:
        return v + 0.5;
      case 1:
        return v + below(1000) / 1000.0;
      default:
        return v;
    }
  }

  XyRange randomRect() {
    double x = coord(), y = coord();
    switch (below(12)) {
      case 0:
        return rect(x, y, x, y);  // a point
      case 1:
        return rect(x, y, x, y + below(20));  // zero width
      case 2:
        return rect(x, y, x + below(20), y);  // zero height
      case 3:
        // The store also keeps rectangles that were deleted or never placed, so a copy can be of
        // one of those.
        if (!tt.store.rects.empty())  // an identical rectangle
          return tt.store.rects[(size_t)below((int)tt.store.rects.size())];
        return rect(x, y, x + 1, y + 1);
      case 4:
        // Covers the whole world whatever x and y are: with a world of 20 and x = 5 it spans -15
        // to 25.
        return rect(x - world_, y - world_, x + world_, y + world_);
      case 5:
        if (below(4) == 0) {  // never placed
          const double nan = std::numeric_limits<double>::quiet_NaN();
          switch (below(3)) {
            case 0:
              return emptyRange();
            case 1:
              return rect(x, y + 1 + below(5), x + 1, y);  // upside down
            default:
              return rect(x, nan, x + 1, y);
          }
        }
        // Rounded outward, this is mostly a unit square: 3.5 to 3.75 becomes 3 to 4.
        return rect(x, y, x + 0.25, y + 0.25);
      default:
        return rect(x, y, x + below(world_ / 8 + 1), y + below(world_ / 8 + 1));
    }
  }

  void insertOne() {
    XyRange r = randomRect();
    int id = tt.add(r);
    long calls = tt.store.numRngCalls;
    ASSERT_EQ(tt.tree.insertRecord(id), 0);
    // One rectangle lookup per insertion, even when the rectangle cannot be placed; insertRecord
    // returns 0 then as well.
    EXPECT_EQ(tt.store.numRngCalls, calls + 1);
    XyRangeI ri = r.rngI();
    // isEmpty does not catch a rectangle reversed only in y, hence the second test. Unplaced
    // records stay out of the model.
    if (!ri.isEmpty() && ri.llY <= ri.urY) present_[id] = ri;
  }

  void deleteOne() {
    if (present_.empty()) return;
    auto it = present_.begin();
    std::advance(it, below((int)present_.size()));
    int id = it->first;
    long calls = tt.store.numRngCalls;
    ASSERT_EQ(tt.del(id), 0) << "seed " << seed_ << " id " << id;
    // The lookup (none for the sole record, which empties the tree), and at
    // most the records of the cut-out subtree.
    EXPECT_GE(tt.store.numRngCalls, calls + (present_.size() > 1 ? 1 : 0));
    // present_ still counts the record being deleted here. With three records, one to three
    // lookups are allowed.
    EXPECT_LE(tt.store.numRngCalls, calls + (long)present_.size());
    present_.erase(it);
    gone_.push_back(id);
  }

  void deleteAbsent() {
    int id;
    if (!gone_.empty() && below(2))
      id = gone_[(size_t)below((int)gone_.size())];
    else
      id = tt.add(randomRect());  // never inserted
    long calls = tt.store.numRngCalls;
    int numLevels = tt.rep().numLevels;
    EXPECT_EQ(tt.del(id), -1) << "seed " << seed_ << " id " << id;
    // A failed deletion looks up just the rectangle of id, on an empty tree too, and reinserts
    // nothing.
    EXPECT_EQ(tt.store.numRngCalls, calls + 1);
    EXPECT_EQ(tt.rep().numLevels, numLevels);
  }

  void randomOp() {
    // Six insertions to three deletions in ten make the tree grow by about 0.3 records per
    // operation, so 700 operations leave roughly 200.
    int k = below(10);
    if (k < 6)
      insertOne();
    else if (k < 9)
      deleteOne();
    else
      deleteAbsent();
  }

  void verifyTree() {
    TreeShape shape;
    ASSERT_TRUE(treeIsValid(tt.rep(), &shape)) << "seed " << seed_;
    std::vector<LeafMemb> expected;
    for (auto& [id, ri] : present_) expected.push_back(LeafMemb{id, ri});
    // The comparison below is element by element, so both lists must stand in LeafMemb's order.
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(shape.leaves, expected) << "seed " << seed_;
    ASSERT_EQ(tt.tree.numRecords, (int)present_.size());
  }

  XyRange randomRange() {
    switch (below(9)) {
      case 0:
        return emptyRange();
      case 8: {
        double y = coord();  // upside down in y
        return rect(coord(), y + world_ / 4, coord() + world_ / 4, y);
      }
      case 1:
        return unlimitedRange();
      case 2:
      case 3:
        if (!present_.empty()) {
          // Touching a stored rectangle at a corner or along an edge.
          auto it = present_.begin();
          std::advance(it, below((int)present_.size()));
          const XyRangeI& s = it->second;
          // Bounds are closed, so sharing one corner or the left edge is enough for a hit. For a
          // rectangle from (3,4) to (6,8) the second form may give (2,4) to (3,8).
          if (below(2))
            return rect(s.urX, s.urY, s.urX + coord(), s.urY + coord());
          return rect(s.llX - 1 - below(5), s.llY, s.llX, s.urY);
        }
        return unlimitedRange();
      default:
        // The corners are drawn independently, so some ranges come out reversed: in a world of 20,
        // a low x of 15 can meet a high one of 3 + 5 = 8.
        return rect(coord(), coord(), coord() + world_ / 4,
                    coord() + world_ / 4);
    }
  }

  void verifySearches(int count) {
    Searcher s(tt.tree);
    for (int k = 0; k < count; ++k) {
      XyRange r = randomRange();
      XyRangeI ri = r.rngI();
      s.setRange(r);
      long calls = tt.store.numRngCalls;
      std::vector<int> got = collectSearch(s);
      EXPECT_EQ(tt.store.numRngCalls, calls);
      // First the exact delivery order against a walk of the tree, then, sorted, the set of ids
      // against the model, which does not depend on the tree's shape.
      ASSERT_EQ(got, expectedSearch(tt.rep(), ri)) << "seed " << seed_;
      std::vector<int> brute;
      for (auto& [id, stored] : present_)
        if (meetsClosed(stored, ri)) brute.push_back(id);
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got, brute) << "seed " << seed_ << " range " << r.str();
    }
    // Every present record is found by its own stored rectangle.
    for (auto& [id, stored] : present_) {
      if (below(8)) continue;
      XyRange own(stored);
      std::vector<int> got = searchIds(tt.tree, own);
      ASSERT_TRUE(std::count(got.begin(), got.end(), id) == 1)
          << "seed " << seed_ << " id " << id;
    }
  }

  int numPresent() const { return (int)present_.size(); }

 private:
  std::mt19937 gen_;
  int world_;
  unsigned seed_;
  // Placed records by id, with the outward-rounded rectangle the tree should hold.
  std::map<int, XyRangeI> present_;
  std::vector<int> gone_;
};

class RandomSeed : public ::testing::TestWithParam<unsigned> {};

TEST_P(RandomSeed, MixedOperationsKeepEveryInvariant) {
  // A small world makes many overlaps, duplicates and degenerate covers.
  for (int world : {20, 1000}) {
    RandomTree rt(GetParam(), world);
    for (int op = 0; op < 700; ++op) {
      rt.randomOp();
      // A fatal assertion inside verifyTree only returns from verifyTree; this wrapper stops the
      // test as well.
      ASSERT_NO_FATAL_FAILURE(rt.verifyTree()) << "op " << op;
      if (op % 25 == 0) {
        ASSERT_NO_FATAL_FAILURE(rt.verifySearches(6));
      }
    }
    ASSERT_NO_FATAL_FAILURE(rt.verifySearches(20));
  }
}

TEST_P(RandomSeed, DeletingDownToEmptyAndGrowingAgain) {
  RandomTree rt(GetParam() + 100, 200);
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 160; ++i) rt.insertOne();
    ASSERT_NO_FATAL_FAILURE(rt.verifyTree());
    while (rt.numPresent() > 0) {
      rt.deleteOne();
      ASSERT_NO_FATAL_FAILURE(rt.verifyTree());
      // Also true at 0, so the emptied tree is searched too.
      if (rt.numPresent() % 20 == 0) {
        ASSERT_NO_FATAL_FAILURE(rt.verifySearches(3));
      }
    }
    UfRep& rep = rt.tt.rep();
    EXPECT_EQ(rep.numLevels, 0);
    EXPECT_EQ(rep.numCreatedNodes, 0);
    EXPECT_TRUE(rt.tt.tree.rng.isEmpty());
    rt.deleteAbsent();
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomSeed,
                         ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));

TEST(RandomLarge, ThousandsOfRecords) {
  for (unsigned seed : {11u, 12u}) {
    RandomTree rt(seed, 5000);
    for (int i = 0; i < 3000; ++i) {
      rt.insertOne();
      if (i % 250 == 0) {
        ASSERT_NO_FATAL_FAILURE(rt.verifyTree());
      }
    }
    ASSERT_NO_FATAL_FAILURE(rt.verifyTree());
    ASSERT_NO_FATAL_FAILURE(rt.verifySearches(30));
    for (int op = 0; op < 2500; ++op) {
      // Two steps in three delete outright, so the tree loses about 0.57 records per step and ends
      // near half its size.
      if (rt.below(3))
        rt.deleteOne();
      else
        rt.randomOp();
      if (op % 250 == 0) {
        ASSERT_NO_FATAL_FAILURE(rt.verifyTree());
      }
    }
    ASSERT_NO_FATAL_FAILURE(rt.verifyTree());
    ASSERT_NO_FATAL_FAILURE(rt.verifySearches(30));
  }
}

}  // namespace
