// Range searches through the UfRep searcher representation.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "TestTree.h"

namespace {

// Eleven identical records: leaf 0 {0,10,9,8,7,6}, leaf 1 {1,2,3,4,5}.
void buildIdentical11(TestTree& tt) {
  for (int i = 0; i < 11; ++i) tt.insert(0, 0, 1, 1);
}

TEST(Search, EmptyTreeEndsAtOnce) {
  TestTree tt;
  Searcher s(tt.tree);
  XyRange all = unlimitedRange();
  s.setRange(all);
  EXPECT_EQ(s.nextStep(), -1);
  EXPECT_EQ(s.cur.seqIdx, -1);
}

TEST(Search, DeliversDepthFirstInSlotOrder) {
  TestTree tt;
  buildIdentical11(tt);
  EXPECT_EQ(searchIds(tt.tree, unlimitedRange()),
            (std::vector<int>{0, 10, 9, 8, 7, 6, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(searchIds(tt.tree, emptyRange()).empty());
}

TEST(Search, UnlimitedRangeDeliversEveryRecordOnce) {
  TestTree tt;
  for (int i = 0; i < 500; ++i) {
    int k = (i * 7) % 500;
    tt.insert(k % 25, k / 25, k % 25 + 1.5, k / 25 + 0.5);
  }
  std::vector<int> got = searchIds(tt.tree, unlimitedRange());
  EXPECT_EQ(got, expectedSearch(tt.rep(), XyRange(unlimitedRange()).rngI()));
  std::sort(got.begin(), got.end());
  std::vector<int> all(500);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(got, all);
}

TEST(Search, ClosedBoundsAndOutwardRounding) {
  struct {
    const char* name;
    XyRange range;
    bool delivered;
  } cases[] = {
      {"corner", rect(3, 3, 5, 5), true},
      {"edge", rect(3, -10, 4, 10), true},
      {"inside", rect(2, 2, 2, 2), true},
      {"within rounding", rect(3.5, 3.5, 5, 5), true},
      {"fraction below", rect(0.2, 0.2, 0.8, 0.8), true},
      {"apart", rect(4, 4, 5, 5), false},
      {"apart by y", rect(1, 4.01, 3, 9), false},
      {"empty", emptyRange(), false},
      {"reversed corners", rect(3, 1, 1, 3), false},
  };
  TestTree tt;
  tt.insert(1, 1, 3, 3);
  for (auto& tc : cases)
    EXPECT_EQ(searchIds(tt.tree, tc.range).size(), tc.delivered ? 1u : 0u)
        << tc.name;
}

TEST(Search, CurrentRecordFollowsTheSteps) {
  TestTree tt;
  tt.insert(0.5, 0.5, 1.5, 2.25);
  tt.insert(5, 5, 6, 6);
  tt.insert(7, 7, 8, 8);
  Searcher s(tt.tree);
  XyRange all = unlimitedRange();
  s.setRange(all);
  ASSERT_EQ(s.nextStep(), 0);
  EXPECT_EQ(s.cur.seqIdx, 0);
  EXPECT_EQ(s.cur.id.idx, 0);
  // The stored integer rectangle, not the record's own.
  EXPECT_STREQ(s.cur.rng.str(), "(0.0,0.0),(2.0,3.0)");
  ASSERT_EQ(s.nextStep(), 0);
  ASSERT_EQ(s.nextStep(), 0);
  EXPECT_EQ(s.cur.seqIdx, 2);
  EXPECT_EQ(s.cur.id.idx, 2);

  // Exhausted: cur keeps the last record.
  EXPECT_EQ(s.nextStep(), -1);
  EXPECT_EQ(s.cur.seqIdx, 2);
  EXPECT_EQ(s.cur.id.idx, 2);
  // A further step starts over and keeps counting.
  ASSERT_EQ(s.nextStep(), 0);
  EXPECT_EQ(s.cur.id.idx, 0);
  EXPECT_EQ(s.cur.seqIdx, 3);

  s.setPreStart();
  EXPECT_EQ(s.cur.seqIdx, -1);
  EXPECT_TRUE(s.cur.id.isNull());
  EXPECT_STREQ(s.cur.rng.str(), "(0.0,0.0),(2.0,3.0)");
  ASSERT_EQ(s.nextStep(), 0);
  EXPECT_EQ(s.cur.seqIdx, 0);
  EXPECT_EQ(s.cur.id.idx, 0);

  // Another range with the same searcher.
  XyRange last = rect(7.5, 7.5, 9, 9);
  s.setRange(last);
  s.setPreStart();
  ASSERT_EQ(s.nextStep(), 0);
  EXPECT_EQ(s.cur.id.idx, 2);
  EXPECT_EQ(s.nextStep(), -1);
}

// Steps a search over `tt` into its second leaf, then runs `change`; the
// search must then stop until it is armed again.
template <class Change>
void expectStaleSearchStops(TestTree& tt, Change change) {
  Searcher s(tt.tree);
  XyRange all = unlimitedRange();
  s.setRange(all);
  for (int k = 0; k < 7; ++k) ASSERT_EQ(s.nextStep(), 0);
  CurRec before = s.cur;
  change();
  EXPECT_EQ(s.nextStep(), -1);
  EXPECT_EQ(s.nextStep(), -1);
  EXPECT_EQ(s.cur.seqIdx, before.seqIdx);
  EXPECT_EQ(s.cur.id.word, before.id.word);
  s.setPreStart();
  EXPECT_EQ(collectSearch(s), expectedSearch(tt.rep(), all.rngI()));
}

TEST(Search, StaleSearchStopsAfterAnyChange) {
  {
    TestTree tt;
    buildIdentical11(tt);
    expectStaleSearchStops(tt, [&] { tt.insert(0, 0, 1, 1); });
  }
  {
    // The deletion frees the leaf the search stands in, and the old top.
    TestTree tt;
    buildIdentical11(tt);
    ASSERT_EQ(tt.del(6), 0);
    expectStaleSearchStops(tt, [&] { ASSERT_EQ(tt.del(1), 0); });
    EXPECT_EQ(tt.rep().numLevels, 2);
  }
  {
    TestTree tt;
    buildIdentical11(tt);
    expectStaleSearchStops(tt, [&] {
      tt.tree.removeAll();
      tt.insert(4, 4, 5, 5);
    });
  }
}

}  // namespace

namespace {

// Each kind of change against a search standing in its second leaf: a
// change stops the search until it is re-armed, and re-armed it delivers
// the tree as it now is; a failed deletion changes nothing, and the search
// goes on where it stood.
TEST(Search, StaleSearchRuleForEachKindOfChange) {
  const struct {
    const char* name;
    void (*change)(TestTree&);
    bool isChange;
  } cases[] = {
      {"insert", [](TestTree& tt) { tt.insert(0, 0, 1, 1); }, true},
      {"delete", [](TestTree& tt) { EXPECT_EQ(tt.del(3), 0); }, true},
      {"delete absent",
       [](TestTree& tt) { EXPECT_EQ(tt.del(tt.add(rect(0, 0, 1, 1))), -1); },
       false},
      {"removeAll", [](TestTree& tt) { tt.tree.removeAll(); }, true},
      {"insert unplaceable",
       [](TestTree& tt) {
         tt.insert(emptyRange());
         EXPECT_EQ(tt.tree.numRecords, 11);
       },
       true},
  };
  for (const auto& tc : cases) {
    TestTree tt;
    buildIdentical11(tt);
    const std::vector<int> before = searchIds(tt.tree, unlimitedRange());
    Searcher s(tt.tree);
    XyRange all = unlimitedRange();
    s.setRange(all);
    for (int k = 0; k < 7; ++k) ASSERT_EQ(s.nextStep(), 0) << tc.name;
    tc.change(tt);
    if (tc.isChange) {
      EXPECT_EQ(s.nextStep(), -1) << tc.name;
      EXPECT_EQ(s.nextStep(), -1) << tc.name;
      EXPECT_EQ(s.cur.seqIdx, 6) << tc.name;
      s.setPreStart();
      EXPECT_EQ(collectSearch(s), expectedSearch(tt.rep(), all.rngI()))
          << tc.name;
    } else {
      std::vector<int> rest;
      while (s.nextStep() == 0) rest.push_back(s.cur.id.idx);
      EXPECT_EQ(rest, std::vector<int>(before.begin() + 7, before.end()))
          << tc.name;
    }
  }
}

// The counter must not come round to an armed search's value: started just
// below 2^32, a search armed there is stale after 2^32 further changes,
// and changes across 2^32 keep the rule.
TEST(Search, ChangeCounterPastTwoToThe32) {
  TestTree tt;
  buildIdentical11(tt);
  UfRep& rep = tt.rep();
  rep.changeCount = (1ull << 32) - 2;
  Searcher s(tt.tree);
  XyRange all = unlimitedRange();
  s.setRange(all);
  ASSERT_EQ(s.nextStep(), 0);
  rep.changeCount += 1ull << 32;  // as if that many changes had happened
  EXPECT_EQ(s.nextStep(), -1);

  s.setPreStart();
  ASSERT_EQ(s.nextStep(), 0);
  for (int k = 0; k < 3; ++k) {
    tt.insert(0, 0, 1, 1);
    EXPECT_EQ(s.nextStep(), -1) << k;
    s.setPreStart();
    EXPECT_EQ(collectSearch(s).size(), (size_t)(12 + k)) << k;
  }
}

}  // namespace
