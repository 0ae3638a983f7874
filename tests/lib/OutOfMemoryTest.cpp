// Every allocation of the library's operations made to fail in turn: the
// operation either fails with -1 and leaves the tree exactly as it was, or
// succeeds; the tree stays valid and usable either way.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "AllocFailure.h"
#include "TestTree.h"

namespace {

using testsupport::FailingAllocations;

// Level printing and the unlimited search: shape, node numbers, counts and
// the delivery order.
std::string dump(TestTree& tt) {
  std::string text = captureStdout([&] { tt.tree.printLevels(0, -1); });
  for (int id : searchIds(tt.tree, unlimitedRange()))
    text += " " + std::to_string(id);
  return text;
}

std::vector<XyRange> randomRects(unsigned seed, int count) {
  std::mt19937 gen(seed);
  std::vector<XyRange> rects;
  for (int i = 0; i < count; ++i) {
    int x = (int)(gen() % 400), y = (int)(gen() % 400);
    rects.push_back(rect(x, y, x + (int)(gen() % 30), y + (int)(gen() % 30)));
  }
  return rects;
}

// One sequence of changes (op(tt, k) for k = 0, 1, ...) on a tree that
// `setup` builds. For every N the sequence runs with allocation N failing
// and stops at the first change that fails; the tree must then be the tree
// of the changes before it, pass the checker, and take the rest of the
// sequence to end as the sequence does without failure.
struct ChangeSweep {
  std::function<void(TestTree&)> setup;
  std::function<int(TestTree&, int)> op;
  int numChanges;

  std::string reference(int numDone) {
    TestTree tt;
    setup(tt);
    for (int k = 0; k < numDone; ++k) EXPECT_EQ(op(tt, k), 0);
    return dump(tt);
  }

  // Returns the number of allocations of the whole sequence.
  long run() {
    const std::string complete = reference(numChanges);
    for (long failAt = 1;; ++failAt) {
      TestTree tt;
      setup(tt);
      int failedAt = -1;
      long count;
      bool hasFailed;
      {
        FailingAllocations fa(failAt);
        for (int k = 0; k < numChanges && failedAt < 0; ++k)
          if (op(tt, k) != 0) failedAt = k;
        count = fa.count();
        hasFailed = fa.hasFailed();
      }
      EXPECT_TRUE(treeIsValid(tt.rep())) << "allocation " << failAt;
      if (!hasFailed) {
        EXPECT_EQ(failedAt, -1);
        EXPECT_EQ(dump(tt), complete);
        return count;
      }
      if (failedAt < 0) {
        // Every change succeeded in spite of the failure.
        EXPECT_EQ(dump(tt), complete) << "allocation " << failAt;
        continue;
      }
      EXPECT_EQ(dump(tt), reference(failedAt))
          << "allocation " << failAt << ", change " << failedAt;
      for (int k = failedAt; k < numChanges; ++k)
        EXPECT_EQ(op(tt, k), 0) << "allocation " << failAt << ", change " << k;
      EXPECT_EQ(dump(tt), complete) << "allocation " << failAt;
      if (::testing::Test::HasFailure()) return count;
    }
  }
};

TEST(OutOfMemory, InsertionFailsWithTheTreeUnchanged) {
  const std::vector<XyRange> rects = randomRects(3, 130);
  ChangeSweep sweep{[&](TestTree& tt) {
                      for (const XyRange& r : rects) tt.add(r);
                    },
                    [](TestTree& tt, int k) { return tt.tree.insertRecord(k); },
                    (int)rects.size()};
  long numAllocations = sweep.run();
  // The splits and the growths to three and four levels took blocks.
  TestTree tt;
  for (const XyRange& r : rects) tt.insert(r);
  EXPECT_EQ(tt.rep().numLevels, 4);
  EXPECT_GE(numAllocations, tt.rep().numCreatedNodes);
}

TEST(OutOfMemory, DeletionFailsWithTheTreeUnchangedAndLosesNoRecord) {
  const std::vector<XyRange> rects = randomRects(5, 130);
  std::vector<int> order(rects.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = (int)i;
  std::shuffle(order.begin(), order.end(), std::mt19937(8));
  order.resize(128);
  ChangeSweep sweep{[&](TestTree& tt) {
                      for (const XyRange& r : rects) tt.insert(r);
                    },
                    [&](TestTree& tt, int k) { return tt.del(order[k]); },
                    (int)order.size()};
  long numAllocations = sweep.run();
  EXPECT_GT(numAllocations, 0);  // condensation reserved blocks
  TestTree tt;
  for (const XyRange& r : rects) tt.insert(r);
  ASSERT_EQ(tt.rep().numLevels, 4);
  for (int id : order) ASSERT_EQ(tt.del(id), 0);
  EXPECT_EQ(tt.rep().numLevels, 2);  // the top node was dropped twice
}

// Operations that allocate one object: with that allocation failing they
// report -1 and leave no representation behind; the tree is unchanged.
TEST(OutOfMemory, SearcherAndRepresentationCreationReportFailure) {
  struct {
    const char* name;
    std::function<int(TestTree&, Searcher&)> op;
    bool isSearcherMade;  // success gives the searcher a representation
  } cases[] = {
      {"createSearcher",
       [](TestTree& tt, Searcher& s) { return tt.tree.createSearcher(s); },
       true},
      {"createSearcher with range",
       [](TestTree& tt, Searcher& s) {
         XyRange r = rect(0, 0, 50, 50);
         return tt.tree.createSearcher(s, r);
       },
       true},
      {"Searcher::init",
       [](TestTree& tt, Searcher& s) { return s.init(tt.tree); }, true},
      {"setUfRep",
       [](TestTree& tt, Searcher&) {
         tt.tree.destroyRep();
         return tt.tree.setUfRep();
       },
       false},
  };
  for (auto& tc : cases) {
    for (long failAt = 1;; ++failAt) {
      TestTree tt;
      for (const XyRange& r : randomRects(1, 40)) tt.insert(r);
      const std::string before = dump(tt);
      Searcher s;
      int status;
      bool hasFailed;
      {
        FailingAllocations fa(failAt);
        status = tc.op(tt, s);
        hasFailed = fa.hasFailed();
      }
      if (tc.isSearcherMade) {
        EXPECT_TRUE(treeIsValid(tt.rep())) << tc.name;
        EXPECT_EQ(dump(tt), before) << tc.name;
        EXPECT_EQ(s.rep == nullptr, status != 0) << tc.name;
        XyRange all = unlimitedRange();
        s.setRange(all);
        EXPECT_EQ(s.nextStep() == 0, status == 0) << tc.name;
      } else if (status != 0) {
        EXPECT_EQ(tt.tree.rep, nullptr) << tc.name;
        EXPECT_EQ(tt.tree.insertRecord(0), -1) << tc.name;
        ASSERT_EQ(tt.tree.setUfRep(), 0) << tc.name;
      }
      if (tt.tree.rep != NULL) {
        EXPECT_TRUE(treeIsValid(tt.rep())) << tc.name;
      }
      if (!hasFailed) {
        EXPECT_EQ(status, 0) << tc.name;
        EXPECT_GT(failAt, 1) << tc.name;  // the first allocation failed
        break;
      }
      EXPECT_EQ(status, -1) << tc.name << ", allocation " << failAt;
    }
  }
}

}  // namespace
