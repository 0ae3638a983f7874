// Bulk loading: packed trees of many sizes and layouts keep every invariant,
// are fully packed and answer searches as a scan does; the tree is the same
// for every thread count; changes after packing keep the invariants; a
// filled tree takes the records one by one; bad arguments and failed
// allocations change nothing. Loading from a source gives the tree that
// loading the identifiers gives, without asking the handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <tuple>

#include "AllocFailure.h"
#include "RecordSets.h"
#include "TestTree.h"

namespace {

// Node blocks of a fully packed tree of n records.
int packedNodeCount(int n) {
  int total = 0;
  while (n > 1 || (n == 1 && total == 0)) {
    n = (n + 9) / 10;
    total += n;
  }
  return total;
}

// Levels of node blocks in a packed tree of n records.
int packedLevelCount(int n) {
  int levels = 1;
  for (; n > 10; n = (n + 9) / 10) levels++;
  return levels;
}

// Random search ranges around the records, the unlimited and the empty one.
std::vector<XyRange> someRanges(const std::vector<XyRange>& rects, int num,
                                uint64_t seed) {
  std::vector<XyRange> out = {unlimitedRange(), emptyRange()};
  std::mt19937_64 rnd(seed);
  for (int q = 0; q < num && !rects.empty(); q++) {
    const XyRange& r = rects[rnd() % rects.size()];
    double w = (double)(rnd() % 300), h = (double)(rnd() % 300);
    out.push_back(XyRange(r.ll.x - w / 2, r.ll.y - h / 3, r.ll.x + w / 2 + 0.5,
                          r.ll.y + h));
  }
  return out;
}

// Every range: the records delivered are those a scan finds, in the order
// of the depth-first walk over the nodes.
void expectSearchesAgree(TestTree& t, const std::vector<XyRange>& ranges) {
  Searcher s(t.tree);
  for (XyRange q : ranges) {
    s.setRange(q);
    std::vector<int> got = collectSearch(s);
    EXPECT_EQ(got, expectedSearch(t.rep(), q.rngI())) << q.str();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, scanMeeting(t.store.rects, q.rngI())) << q.str();
  }
}

class PackedTree : public ::testing::TestWithParam<std::tuple<int, Layout>> {};

TEST_P(PackedTree, IsValidFullAndSearchesAgreeWithScan) {
  const int n = std::get<0>(GetParam());
  const Layout layout = std::get<1>(GetParam());
  TestTree t;
  t.store.rects = makeRects(layout, n, 7);
  std::vector<RecId> ids = idsUpTo(n);
  ASSERT_EQ(t.tree.loadRecords(ids.data(), n), 0);
  EXPECT_EQ(t.store.numRngCalls, n);

  TreeShape shape;
  ASSERT_TRUE(treeIsValid(t.rep(), &shape));
  EXPECT_EQ(t.tree.numRecords, n);
  std::vector<LeafMemb> expected;
  for (int i = 0; i < n; i++)
    expected.push_back(LeafMemb{i, t.store.rects[(size_t)i].rngI()});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(shape.leaves, expected);
  EXPECT_EQ(shape.numNodes(), n == 0 ? 0 : packedNodeCount(n));
  EXPECT_EQ(t.rep().numCreatedNodes, shape.numNodes());

  expectSearchesAgree(t, someRanges(t.store.rects, 25, 11));
}

INSTANTIATE_TEST_SUITE_P(
    SizesAndLayouts, PackedTree,
    ::testing::Combine(::testing::Values(0, 1, 10, 11, 50, 51, 1000, 100000),
                       ::testing::Values(Layout::uniform, Layout::clustered,
                                         Layout::allEqual, Layout::oneLine)),
    [](const ::testing::TestParamInfo<PackedTree::ParamType>& info) {
      return std::string(layoutName(std::get<1>(info.param))) + "_" +
             std::to_string(std::get<0>(info.param));
    });

TEST(Packing, LeavesAreFullButTheLastTwoShareWhenTheLastIsShort) {
  // Ten members a node, at least five: a last leaf of exactly five stays.
  struct Case {
    int n;
    std::vector<int> leaves;  // members of each leaf, fewest first
  };
  const Case cases[] = {
      {35, {5, 10, 10, 10}}, {34, {7, 7, 10, 10}}, {33, {6, 7, 10, 10}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    TestTree t;
    t.store.rects = makeRects(Layout::uniform, c.n, 3);
    std::vector<RecId> ids = idsUpTo(c.n);
    ASSERT_EQ(t.tree.loadRecords(ids.data(), c.n), 0);
    TreeShape shape;
    ASSERT_TRUE(treeIsValid(t.rep(), &shape));
    // The top node, then its leaves.
    ASSERT_EQ(shape.numNodes(), (int)c.leaves.size() + 1);
    std::vector<int> leaves;
    for (int i = 1; i < shape.numNodes(); ++i)
      leaves.push_back(shape.nodes[i]->n);
    // The upper level orders the leaves by place, not by filling.
    std::sort(leaves.begin(), leaves.end());
    EXPECT_EQ(leaves, c.leaves);
  }
}

TEST(Packing, GivesTheSameTreeForEveryThreadCount) {
  for (Layout layout : {Layout::uniform, Layout::clustered, Layout::oneLine}) {
    SCOPED_TRACE(layoutName(layout));
    const int n = 60001;
    std::vector<XyRange> rects = makeRects(layout, n, 3);
    std::vector<RecId> ids = idsUpTo(n);
    TestTree one;
    one.store.rects = rects;
    ASSERT_EQ(one.tree.loadRecords(ids.data(), n, 1), 0);
    const std::vector<int64_t> reference = shapeOf(one.rep());
    for (int threads : {0, 2, 3, 8, 1000}) {
      TestTree t;
      t.store.rects = rects;
      ASSERT_EQ(t.tree.loadRecords(ids.data(), n, threads), 0);
      EXPECT_TRUE(shapeOf(t.rep()) == reference) << threads << " threads";
    }
  }
}

// Threads lent by the caller: all of those asked for, or the calling
// thread alone; counts the operations that took them.
class CountingLender : public ThreadLender {
 public:
  explicit CountingLender(bool lendAll) : all(lendAll) {}
  std::atomic<int> numRuns{0};
  void run(int numThreads, void (*task)(void*, int), void* data) override {
    ++numRuns;
    std::vector<std::thread> threads;
    for (int t = 1; all && t < numThreads; t++)
      threads.emplace_back(task, data, t);
    task(data, 0);
    for (std::thread& th : threads) th.join();
  }

 private:
  bool all;
};

// Packing and listing on a lender's threads, however many it gives, make
// the tree and the order of their own threads.
TEST(Packing, TakesTheThreadsOfALender) {
  const int n = 80001;  // enough for listing on threads
  std::vector<XyRange> rects = makeRects(Layout::clustered, n, 4);
  std::vector<RecId> ids = idsUpTo(n);
  TestTree own;
  own.store.rects = rects;
  ASSERT_EQ(own.tree.loadRecords(ids.data(), n, 4), 0);
  std::vector<RecId> ownOrder((size_t)n);
  ASSERT_EQ(own.tree.listRecords(ownOrder.data(), n, 4), n);
  for (bool lendAll : {true, false}) {
    SCOPED_TRACE(lendAll ? "every thread lent" : "the caller's alone");
    CountingLender lender(lendAll);
    TestTree t;
    t.store.rects = rects;
    t.tree.threadLender = &lender;
    ASSERT_EQ(t.tree.loadRecords(ids.data(), n, 4), 0);
    EXPECT_TRUE(shapeOf(t.rep()) == shapeOf(own.rep()));
    const int packingRuns = lender.numRuns.load();
    EXPECT_GT(packingRuns, 0);
    std::vector<RecId> order((size_t)n);
    ASSERT_EQ(t.tree.listRecords(order.data(), n, 4), n);
    EXPECT_GT(lender.numRuns.load(), packingRuns);
    for (int i = 0; i < n; i++)
      ASSERT_TRUE(order[(size_t)i].isEqual(ownOrder[(size_t)i])) << i;
  }
}

TEST(Packing, SkipsRecordsThatInsertionWouldNotPlace) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  TestTree t;
  t.store.rects = makeRects(Layout::uniform, 40, 5);
  std::vector<int> skipped;
  for (int i = 0; i < 40; i += 4) {
    XyRange bad[] = {rect(3, 3, 2, 4), rect(nan, 0, 1, 1), rect(0, 5, 1, 4),
                     rect(0, 0, 1, nan)};
    t.store.rects[(size_t)i] = bad[(i / 4) % 4];
    skipped.push_back(i);
  }
  std::vector<RecId> ids = idsUpTo(40);
  ASSERT_EQ(t.tree.loadRecords(ids.data(), 40), 0);
  EXPECT_EQ(t.store.numRngCalls, 40);
  TreeShape shape;
  ASSERT_TRUE(treeIsValid(t.rep(), &shape));
  EXPECT_EQ(t.tree.numRecords, 30);
  for (const LeafMemb& m : shape.leaves)
    EXPECT_EQ(std::count(skipped.begin(), skipped.end(), (int)m.id), 0);

  // Nothing to place leaves the tree empty.
  TestTree none;
  none.store.rects = {rect(1, 1, 0, 0), rect(0, 2, 1, 1)};
  ASSERT_EQ(none.tree.loadRecords(ids.data(), 2), 0);
  EXPECT_TRUE(treeIsValid(none.rep()));
  EXPECT_EQ(none.top(), nullptr);
}

// Random insertions and deletions on packed trees, the invariants checked
// along the way, then searches against a scan.
TEST(Packing, PackedTreeTakesChanges) {
  for (Layout layout : {Layout::uniform, Layout::allEqual}) {
    SCOPED_TRACE(layoutName(layout));
    TestTree t;
    const int n = 1000;
    t.store.rects = makeRects(layout, n, 9);
    std::vector<RecId> ids = idsUpTo(n);
    ASSERT_EQ(t.tree.loadRecords(ids.data(), n), 0);
    std::vector<int> live = {};
    for (int i = 0; i < n; i++) live.push_back(i);
    std::mt19937_64 rnd(21);
    std::vector<XyRange> fresh = makeRects(layout, 400, 10);
    size_t nextFresh = 0;
    for (int step = 0; step < 800; step++) {
      if (rnd() % 2 == 0 && nextFresh < fresh.size()) {
        live.push_back(t.insert(fresh[nextFresh++]));
      } else if (!live.empty()) {
        size_t k = rnd() % live.size();
        ASSERT_EQ(t.del(live[k]), 0);
        // A deleted record keeps its place in the store, out of the tree.
        t.store.rects[(size_t)live[k]] = emptyRange();
        live[k] = live.back();
        live.pop_back();
      }
      if (step % 50 == 0) {
        ASSERT_TRUE(treeIsValid(t.rep())) << step;
      }
    }
    ASSERT_TRUE(treeIsValid(t.rep()));
    EXPECT_EQ(t.tree.numRecords, (int)live.size());
    expectSearchesAgree(t, someRanges(t.store.rects, 20, 4));
  }
}

TEST(Packing, FilledTreeInsertsOneByOne) {
  std::vector<XyRange> rects = makeRects(Layout::uniform, 300, 13);
  std::vector<RecId> ids = idsUpTo(300);
  TestTree loaded, inserted;
  loaded.store.rects = inserted.store.rects = rects;
  for (int i = 0; i < 7; i++) ASSERT_EQ(loaded.tree.insertRecord(i), 0);
  ASSERT_EQ(loaded.tree.loadRecords(ids.data() + 7, 293, 4), 0);
  for (int i = 0; i < 300; i++) ASSERT_EQ(inserted.tree.insertRecord(i), 0);
  EXPECT_TRUE(shapeOf(loaded.rep()) == shapeOf(inserted.rep()));
  EXPECT_EQ(loaded.tree.numRecords, 300);
}

// A representation without its own packing: the interface's default.
class CountingRep : public XyRtreeRep {
 public:
  std::vector<intptr_t> inserted;
  void removeAll() override {}
  int insertRecord(RecId& id) override {
    inserted.push_back(id.word);
    return id.word == 99 ? -1 : 0;
  }
  SearcherRep* createSearcherRep() override { return nullptr; }
};

TEST(Packing, InterfaceDefaultInsertsInOrderAndStopsAtFailure) {
  CountingRep rep;
  RecId ids[] = {RecId(5), RecId(3), RecId(99), RecId(4)};
  EXPECT_EQ(rep.loadRecords(ids, 2, 1), 0);
  EXPECT_EQ(rep.loadRecords(ids, 4, 1), -1);
  EXPECT_EQ(rep.inserted, (std::vector<intptr_t>{5, 3, 5, 3, 99}));
  EXPECT_EQ(rep.loadRecords(ids, -1, 1), -1);
  EXPECT_EQ(rep.loadRecords(nullptr, 1, 1), -1);
  EXPECT_EQ(rep.inserted.size(), 5u);
}

TEST(Packing, BadArgumentsChangeNothing) {
  for (int numBefore : {0, 30}) {
    SCOPED_TRACE(numBefore);
    TestTree t;
    t.store.rects = makeRects(Layout::uniform, 60, 17);
    for (int i = 0; i < numBefore; i++) t.tree.insertRecord(i);
    std::vector<RecId> ids = idsUpTo(60);
    const std::vector<int64_t> before = shapeOf(t.rep());
    const uint32_t changeCount = t.rep().changeCount;
    const long numCalls = t.store.numRngCalls;
    EXPECT_EQ(t.tree.loadRecords(ids.data(), -1), -1);
    EXPECT_EQ(t.tree.loadRecords(nullptr, 5), -1);
    EXPECT_EQ(t.tree.loadRecords(nullptr, 0), 0);
    EXPECT_TRUE(shapeOf(t.rep()) == before);
    EXPECT_EQ(t.rep().changeCount, changeCount);
    EXPECT_EQ(t.store.numRngCalls, numCalls);
    EXPECT_TRUE(treeIsValid(t.rep()));
  }
}

// Every allocation of load made to fail in turn (each of the first 40,
// then every stride-th): a load that fails returns -1 and leaves the tree
// empty and usable, and the tree it then loads, like one whose load
// survived its failure, is `expected`. Counts the failed loads.
template <class Load>
void failEachAllocation(const std::vector<XyRange>& rects,
                        const std::vector<int64_t>& expected, long stride,
                        const Load& load, int* numFailed) {
  for (long failAt = 1;; failAt += failAt < 40 ? 1 : stride) {
    TestTree t;
    t.store.rects = rects;
    int r;
    bool hasFailed;
    {
      testsupport::FailingAllocations fail(failAt);
      r = load(t.tree);
      hasFailed = fail.hasFailed();
    }
    if (!hasFailed) {
      ASSERT_EQ(r, 0);
      return;
    }
    ASSERT_TRUE(treeIsValid(t.rep())) << failAt;
    if (r == -1) {
      ++*numFailed;
      EXPECT_EQ(t.top(), nullptr) << failAt;
      EXPECT_EQ(t.tree.numRecords, 0) << failAt;
      ASSERT_EQ(load(t.tree), 0);
    } else {
      ASSERT_EQ(r, 0);
    }
    EXPECT_TRUE(shapeOf(t.rep()) == expected) << failAt;
  }
}

// Every allocation of a packing made to fail in turn (the threaded one at a
// spread of places): a failed packing returns -1 and leaves the tree empty
// and usable; one that survives its failure gives the same tree.
TEST(Packing, FailedAllocationLeavesTheTreeUnchanged) {
  struct Case {
    int n, threads, stride;
  };
  for (Case c : {Case{1000, 1, 1}, Case{40000, 4, 37}}) {
    SCOPED_TRACE(c.n);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's runtime stops the program when an allocation fails
    // while it sets up a new thread.
    if (c.threads > 1) continue;
#endif
    std::vector<XyRange> rects = makeRects(Layout::clustered, c.n, 19);
    std::vector<RecId> ids = idsUpTo(c.n);
    TestTree ref;
    ref.store.rects = rects;
    ASSERT_EQ(ref.tree.loadRecords(ids.data(), c.n, c.threads), 0);
    const std::vector<int64_t> expected = shapeOf(ref.rep());
    int numFailed = 0;
    failEachAllocation(
        rects, expected, c.stride,
        [&](XyRtree& tree) {
          return tree.loadRecords(ids.data(), c.n, c.threads);
        },
        &numFailed);
    // At least the arena of every level's node blocks can fail. On several
    // threads only the calling thread's allocations are counted, and how
    // many of them it makes depends on the threads' timing (under valgrind
    // above all).
    EXPECT_GE(numFailed, c.threads == 1 ? packedLevelCount(c.n) : 1);
  }
}

// A handler that gives copies for other threads, counting every question
// and every copy; copies past maxCopies are refused.
struct SharedStore {
  std::vector<XyRange> rects;
  std::atomic<long> numRngCalls{0};
  std::atomic<int> numCopies{0}, numDeleted{0};
  int maxCopies = 1000;
};

class CopyingRh : public Rh {
 public:
  explicit CopyingRh(SharedStore* store) : store_(store) {}
  ~CopyingRh() override { ++store_->numDeleted; }
  XyRange recRng() override {
    ++store_->numRngCalls;
    return store_->rects.at((size_t)id.idx);
  }
  Rh* copyForThread() override {
    if (store_->numCopies >= store_->maxCopies) return nullptr;
    ++store_->numCopies;
    return new CopyingRh(store_);
  }

 private:
  SharedStore* store_;
};

// With copies the handler is asked once per record on the threads, with
// skipped records among them, and the tree is the one a single thread
// packs; refused copies leave the asking to the calling thread alone.
TEST(Packing, AsksTheHandlersCopiesOnTheThreads) {
  const int n = 50000;
  std::vector<XyRange> rects = makeRects(Layout::clustered, n, 8);
  for (int i = 0; i < n; i += 977) rects[(size_t)i] = rect(3, 3, 2, 4);
  std::vector<RecId> ids = idsUpTo(n);
  TestTree one;
  one.store.rects = rects;
  ASSERT_EQ(one.tree.loadRecords(ids.data(), n, 1), 0);
  const std::vector<int64_t> reference = shapeOf(one.rep());
  for (int maxCopies : {1000, 0, 2}) {
    SCOPED_TRACE(maxCopies);
    SharedStore store;
    store.rects = rects;
    store.maxCopies = maxCopies;
    {
      XyRtree tree;
      ASSERT_EQ(tree.setUfRep(), 0);
      tree.rhPrototype = new CopyingRh(&store);
      ASSERT_EQ(tree.loadRecords(ids.data(), n, 6), 0);
      EXPECT_TRUE(shapeOf(*static_cast<UfRep*>(tree.rep)) == reference);
      EXPECT_EQ(store.numRngCalls, n);
      EXPECT_EQ(store.numCopies, maxCopies >= 5 ? 5 : maxCopies);
      // The copies are gone once the load returns.
      EXPECT_EQ(store.numDeleted, store.numCopies.load());
    }
    EXPECT_EQ(store.numDeleted, store.numCopies + 1);
  }
}

// The records of a store by their places, as the handler gives them
// rounded, with the identifier of a record its index plus `base`.
class StoreSource : public LoadSource {
 public:
  explicit StoreSource(const std::vector<XyRange>& rects, int base = 0)
      : rects_(rects), base_(base) {}
  void fetch(const int32_t* at, int32_t n, RecId* ids,
             XyRangeI* rects) const override {
    ++numFetches;
    for (int32_t k = 0; k < n; k++) {
      EXPECT_LT(at[k], (int32_t)rects_.size());
      if (ids != nullptr) ids[k] = RecId(base_ + at[k]);
      if (rects != nullptr) rects[k] = rects_[(size_t)at[k]].rngI();
    }
  }
  mutable std::atomic<long> numFetches{0};

 private:
  const std::vector<XyRange>& rects_;
  int base_;
};

// Sizes around the node and thread thresholds, every layout, records left
// out or not, several thread counts: the tree is the one the identifiers
// give, and the handler is never asked unless records are left out.
TEST(LoadingFromASource, GivesTheTreeOfTheIdentifiers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int n;
    Layout layout;
    int leftOutEvery;  // 0: none
  };
  for (Case c :
       {Case{1, Layout::uniform, 0}, Case{11, Layout::allEqual, 0},
        Case{1000, Layout::oneLine, 0}, Case{60001, Layout::clustered, 0},
        Case{60001, Layout::uniform, 997}, Case{3, Layout::uniform, 1},
        Case{20000, Layout::clustered, 3}}) {
    SCOPED_TRACE(std::to_string(c.n) + " " + layoutName(c.layout) + " " +
                 std::to_string(c.leftOutEvery));
    std::vector<XyRange> rects = makeRects(c.layout, c.n, 23);
    if (c.leftOutEvery > 0)
      for (int i = 0; i < c.n; i += c.leftOutEvery)
        rects[(size_t)i] = i % 2 == 0 ? rect(3, 3, 2, 4) : rect(0, 0, 1, nan);
    std::vector<RecId> ids = idsUpTo(c.n);
    TestTree ref;
    ref.store.rects = rects;
    ASSERT_EQ(ref.tree.loadRecords(ids.data(), c.n, 1), 0);
    const std::vector<int64_t> expected = shapeOf(ref.rep());
    for (int threads : {1, 3, 8}) {
      SCOPED_TRACE(threads);
      TestTree t;
      t.store.rects = rects;
      StoreSource source(rects);
      ASSERT_EQ(t.tree.loadFrom(source, c.n, threads), 0);
      EXPECT_TRUE(shapeOf(t.rep()) == expected);
      EXPECT_EQ(t.tree.numRecords, ref.tree.numRecords);
      EXPECT_EQ(t.store.numRngCalls, 0);
      EXPECT_GT(source.numFetches, 0);
      ASSERT_TRUE(treeIsValid(t.rep()));
      if (c.n >= 1000) expectSearchesAgree(t, someRanges(rects, 10, 5));
    }
  }
}

// A filled tree, or a representation without packing, takes the source's
// records one by one in the order of their places; bad counts change
// nothing.
TEST(LoadingFromASource, OtherTreesInsertOneByOne) {
  std::vector<XyRange> rects = makeRects(Layout::uniform, 300, 13);
  TestTree loaded, inserted;
  loaded.store.rects = inserted.store.rects = rects;
  for (int i = 0; i < 7; i++) ASSERT_EQ(loaded.tree.insertRecord(i), 0);
  std::vector<XyRange> rest(rects.begin() + 7, rects.end());
  StoreSource source(rest, 7);
  ASSERT_EQ(loaded.tree.loadFrom(source, 293, 4), 0);
  for (int i = 0; i < 300; i++) ASSERT_EQ(inserted.tree.insertRecord(i), 0);
  EXPECT_TRUE(shapeOf(loaded.rep()) == shapeOf(inserted.rep()));
  EXPECT_EQ(loaded.tree.numRecords, 300);

  const std::vector<int64_t> before = shapeOf(loaded.rep());
  EXPECT_EQ(loaded.tree.loadFrom(source, -1), -1);
  EXPECT_EQ(loaded.tree.loadFrom(source, 0), 0);
  EXPECT_TRUE(shapeOf(loaded.rep()) == before);

  XyRtree foreign(new CountingRep);
  std::vector<XyRange> few = makeRects(Layout::uniform, 120, 2);
  StoreSource ids(few, 95);  // identifiers 95.. : the fifth, 99, fails
  EXPECT_EQ(foreign.loadFrom(ids, 120), -1);
  EXPECT_EQ(static_cast<CountingRep*>(foreign.rep)->inserted,
            (std::vector<intptr_t>{95, 96, 97, 98, 99}));
  XyRtree none;
  EXPECT_EQ(none.loadFrom(ids, 3), -1);
}

// Every allocation made to fail in turn, with and without records left
// out: a failed load returns -1 and leaves the tree empty and usable.
TEST(LoadingFromASource, FailedAllocationLeavesTheTreeUnchanged) {
  for (int leftOutEvery : {0, 7}) {
    SCOPED_TRACE(leftOutEvery);
    const int n = 1000;
    std::vector<XyRange> rects = makeRects(Layout::clustered, n, 19);
    if (leftOutEvery > 0)
      for (int i = 0; i < n; i += leftOutEvery) rects[(size_t)i] = emptyRange();
    StoreSource source(rects);
    TestTree ref;
    ref.store.rects = rects;
    ASSERT_EQ(ref.tree.loadFrom(source, n), 0);
    const std::vector<int64_t> expected = shapeOf(ref.rep());
    int numFailed = 0;
    failEachAllocation(
        rects, expected, 1,
        [&](XyRtree& tree) { return tree.loadFrom(source, n); }, &numFailed);
    EXPECT_GE(numFailed, packedLevelCount(n));
  }
}

}  // namespace
