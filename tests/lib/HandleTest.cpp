// The public handles XyRtree and Searcher: ownership, moves and forwarding.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestTree.h"

namespace {

// A representation that keeps every default of the interface.
class StubRep : public XyRtreeRep {
 public:
  explicit StubRep(int* numDeleted = nullptr) : numDeleted_(numDeleted) {}
  ~StubRep() override {
    if (numDeleted_) ++*numDeleted_;
  }
  void removeAll() override {}
  int insertRecord(RecId& id) override {
    lastInserted = id;
    return 0;
  }
  // Hands out the pointer the test stored, null until then, which is how a test picks between a
  // tree that cannot search and one that can.
  SearcherRep* createSearcherRep() override { return searcherRep; }

  RecId lastInserted{-5};
  SearcherRep* searcherRep = nullptr;

 private:
  int* numDeleted_;
};

// Counts deletions and range settings so that ownership and forwarding can be checked without a
// tree. Unlike StubRep it needs a counter, because the destructor increments it unconditionally.
class StubSearcherRep : public SearcherRep {
 public:
  explicit StubSearcherRep(int* numDeleted) : numDeleted_(numDeleted) {}
  ~StubSearcherRep() override { ++*numDeleted_; }
  void setRange(XyRange& r) override {
    rng = r;
    ++numSetRange;
  }
  void setPreStart() override {}
  int nextStep() override { return -1; }

  int numSetRange = 0;

 private:
  int* numDeleted_;
};

TEST(TreeHandle, NewHandleIsEmpty) {
  XyRtree t;
  EXPECT_EQ(t.rep, nullptr);
  EXPECT_EQ(t.rhPrototype, nullptr);
  EXPECT_EQ(t.numRecords, 0);
  EXPECT_TRUE(t.rng.isEmpty());
}

TEST(TreeHandle, SetUfRepGivesEmptyRepresentationOwnedByHandle) {
  TestTree tt;
  UfRep& rep = tt.rep();
  EXPECT_EQ(rep.owner, &tt.tree);
  EXPECT_EQ(tt.tree.rh(), tt.tree.rhPrototype);
  EXPECT_EQ(rep.numLevels, 0);
  EXPECT_EQ(rep.numRecords, 0);
  EXPECT_EQ(rep.numCreatedNodes, 0);
  // With at most ten and at least five members a node, eleven records can be divided only into
  // five and six.
  EXPECT_EQ(rep.maxNodeMembs, 10);
  EXPECT_EQ(rep.minNodeMembs, 5);
  EXPECT_EQ(rep.root.id.node, nullptr);
  EXPECT_EQ(rep.root.levelIdx, 0);
  EXPECT_TRUE(isEmptyEncoding(rep.root.rng));

  // The tree has a single handler: rh(id) stores the identifier in the prototype and returns that
  // same object, so a later rh() still carries 42. A second rh(id) would overwrite it.
  RecId id(42);
  Rh* h = tt.tree.rh(id);
  EXPECT_EQ(h, tt.tree.rhPrototype);
  EXPECT_EQ(tt.tree.rh()->id.idx, 42);
}

TEST(TreeHandle, MoveTakesOverRepresentationHandlerAndCache) {
  // Declared before dst so that it is destroyed after it: dst ends up owning the handler, which
  // holds a pointer to the store and counts its deletion there.
  RecordStore store;
  XyRtree dst;
  {
    XyRtree src;
    src.setUfRep();
    src.rhPrototype = new VecRh(&store);
    store.rects = {rect(0, 0, 1, 1), rect(5, 5, 6, 7), rect(2, 2, 3, 3)};
    src.insertRecord(0);
    src.insertRecord(1);
    XyRtreeRep* rep = src.rep;
    Rh* h = src.rhPrototype;

    // Assignment from a plain lvalue moves: dst takes both pointers and the cached count and
    // cover, and src is reset to the state of a new handle.
    dst = src;
    EXPECT_EQ(dst.rep, rep);
    EXPECT_EQ(dst.rhPrototype, h);
    // The back pointer has to follow the move, since the representation writes its record count
    // and cover into its owner. With the old pointer, the insertion after this block would update
    // a destroyed handle.
    EXPECT_EQ(rep->owner, &dst);
    EXPECT_EQ(dst.rh(), h);
    EXPECT_EQ(dst.numRecords, 2);
    EXPECT_STREQ(dst.rng.str(), "(0.0,0.0),(6.0,7.0)");
    EXPECT_EQ(src.rep, nullptr);
    EXPECT_EQ(src.rhPrototype, nullptr);
    EXPECT_EQ(src.numRecords, 0);
    EXPECT_TRUE(src.rng.isEmpty());
  }
  EXPECT_EQ(store.numHandlersDeleted, 0);
  // The representation now publishes into the new holder.
  dst.insertRecord(2);
  EXPECT_EQ(dst.numRecords, 3);
  EXPECT_TRUE(treeIsValid(*static_cast<UfRep*>(dst.rep)));
}

TEST(TreeHandle, DestroyRepKeepsHandlerAndSetUfRepStartsAfresh) {
  TestTree tt;
  tt.insert(0, 0, 1, 1);
  Rh* h = tt.tree.rhPrototype;
  // Only the representation goes. The handler stays installed, so setUfRep() is enough to make the
  // tree usable again.
  tt.tree.destroyRep();
  EXPECT_EQ(tt.tree.rep, nullptr);
  EXPECT_EQ(tt.tree.rhPrototype, h);
  EXPECT_EQ(tt.store.numHandlersDeleted, 0);

  tt.tree.setUfRep();
  EXPECT_EQ(tt.rep().owner, &tt.tree);
  EXPECT_EQ(tt.rep().numRecords, 0);
  EXPECT_EQ(tt.rep().root.id.node, nullptr);
  EXPECT_EQ(tt.tree.rh(), h);
  tt.insert(3, 3, 4, 4);
  EXPECT_EQ(tt.tree.numRecords, 1);
  EXPECT_TRUE(treeIsValid(tt.rep()));
}

TEST(TreeHandle, DestructionDeletesHandlerAndRepresentation) {
  int numRepsDeleted = 0;
  RecordStore store;
  {
    XyRtree t(new StubRep(&numRepsDeleted));
    t.rhPrototype = new VecRh(&store);
  }
  // The handle takes ownership of both pointers; a count of exactly one each also rules out a
  // double deletion.
  EXPECT_EQ(numRepsDeleted, 1);
  EXPECT_EQ(store.numHandlersDeleted, 1);
}

TEST(TreeHandle, ExpropriateForgetsWithoutDeleting) {
  int numRepsDeleted = 0;
  RecordStore store;
  XyRtreeRep* rep = new StubRep(&numRepsDeleted);
  Rh* h = new VecRh(&store);
  {
    XyRtree t(rep);
    t.rhPrototype = h;
    t.expropriate();
    EXPECT_EQ(t.rep, nullptr);
    EXPECT_EQ(t.rhPrototype, nullptr);
  }
  // The handle's destructor has run with null pointers, so both objects still exist and the test
  // has to delete them itself.
  EXPECT_EQ(numRepsDeleted, 0);
  EXPECT_EQ(store.numHandlersDeleted, 0);
  delete h;
  delete rep;
}

TEST(TreeHandle, ForwardsToRepresentationDefaults) {
  StubRep* rep = new StubRep();
  XyRtree t(rep);
  EXPECT_EQ(rep->owner, &t);
  EXPECT_EQ(t.insertRecord(7), 0);
  EXPECT_EQ(rep->lastInserted.idx, 7);
  EXPECT_EQ(t.deleteRecord(7), -1);
  std::string out = captureStdout([&] {
    t.printLevel(0);
    t.printLevels(0, 3);
  });
  EXPECT_EQ(out, "");

  // No searcher representation: -1, and no range is set anywhere.
  Searcher s;
  XyRange r = rect(0, 0, 1, 1);
  EXPECT_EQ(t.createSearcher(s, r), -1);
  EXPECT_EQ(s.rep, nullptr);

  int numSearcherRepsDeleted = 0;
  StubSearcherRep* sr = new StubSearcherRep(&numSearcherRepsDeleted);
  rep->searcherRep = sr;
  EXPECT_EQ(t.createSearcher(s, r), 0);
  EXPECT_EQ(s.rep, sr);
  EXPECT_EQ(sr->owner, &s);
  EXPECT_EQ(sr->numSetRange, 1);
  EXPECT_STREQ(s.searchRng().str(), "(0.0,0.0),(1.0,1.0)");
}

TEST(SearcherHandle, InitFromTreeIsPreStartWithEmptyRange) {
  TestTree tt;
  tt.insert(0, 0, 1, 1);
  Searcher s(tt.tree);
  ASSERT_NE(s.rep, nullptr);
  EXPECT_EQ(s.rep->owner, &s);
  EXPECT_EQ(s.cur.seqIdx, -1);
  EXPECT_TRUE(s.cur.id.isNull());
  EXPECT_TRUE(s.cur.rng.isEmpty());
  EXPECT_TRUE(s.searchRng().isEmpty());
  // An empty range holds no record; cur keeps its reset values.
  EXPECT_EQ(s.nextStep(), -1);
  EXPECT_EQ(s.cur.seqIdx, -1);
  EXPECT_TRUE(s.cur.id.isNull());

  XyRange r = rect(-1, -2, 3.5, 4);
  s.setRange(r);
  EXPECT_STREQ(s.searchRng().str(), "(-1.0,-2.0),(3.5,4.0)");
}

TEST(SearcherHandle, MoveRedirectsLaterSteps) {
  TestTree tt;
  for (int i = 0; i < 3; ++i) tt.insert(i, 0, i + 1, 1);
  Searcher dst;
  {
    Searcher src(tt.tree);
    XyRange all = unlimitedRange();
    src.setRange(all);
    ASSERT_EQ(src.nextStep(), 0);
    SearcherRep* rep = src.rep;
    dst = src;
    EXPECT_EQ(dst.rep, rep);
    // Steps report through the owner's cur. Redirecting the owner lets dst continue the search
    // where src stopped: src delivered record 0, so the next step gives sequence index 1.
    EXPECT_EQ(rep->owner, &dst);
    EXPECT_EQ(dst.cur.seqIdx, 0);
    EXPECT_EQ(src.rep, nullptr);
    EXPECT_EQ(src.cur.seqIdx, -1);
    EXPECT_TRUE(src.cur.id.isNull());
  }
  ASSERT_EQ(dst.nextStep(), 0);
  EXPECT_EQ(dst.cur.seqIdx, 1);
  EXPECT_EQ(dst.cur.id.idx, 1);
}

TEST(SearcherHandle, OwnsItsRepresentationUnlessExpropriated) {
  int numDeleted = 0;
  {
    Searcher s(new StubSearcherRep(&numDeleted));
    EXPECT_EQ(s.rep->owner, &s);
  }
  EXPECT_EQ(numDeleted, 1);

  StubSearcherRep* rep = new StubSearcherRep(&numDeleted);
  {
    Searcher s(rep);
    s.expropriate();
    EXPECT_EQ(s.rep, nullptr);
  }
  EXPECT_EQ(numDeleted, 1);
  delete rep;
}

// Counts the visits and stops with its own status at the third.
class ThirdVisitStops : public UfSearcherRep {
 public:
  explicit ThirdVisitStops(UfRep* tree) : UfSearcherRep(tree) {}
  // A non-zero result ends the search and becomes the result of processVisits(). Only the third
  // visit gives 7; earlier and later counts give 0 and let the search go on.
  int visit() override { return ++numVisits == 3 ? 7 : 0; }
  int numVisits = 0;
};

TEST(SearcherHandle, ProcessVisitsDrivesWholeSearch) {
  TestTree tt;
  for (int i = 0; i < 5; ++i) tt.insert(i, 0, i + 1, 1);
  Searcher s(tt.tree);
  // The five records span x from 0 to 5, so the second range meets no record and no visit takes
  // place in it.
  XyRange all = unlimitedRange(), none = rect(50, 50, 60, 60);
  // The default visit ends the search at the first record.
  EXPECT_EQ(s.processVisits(all), -1);
  EXPECT_EQ(s.cur.seqIdx, 0);
  EXPECT_EQ(s.processVisits(none), 0);

  ThirdVisitStops* rep = new ThirdVisitStops(&tt.rep());
  Searcher counting(rep);
  EXPECT_EQ(counting.processVisits(all), 7);
  EXPECT_EQ(counting.cur.seqIdx, 2);
  // Starts over from the first record, then runs to the end.
  rep->numVisits = 3;
  // The counter goes from 3 to 4 at the first visit and does not equal 3 again, so all five
  // records are visited: 3 + 5 = 8.
  EXPECT_EQ(counting.processVisits(), 0);
  EXPECT_EQ(rep->numVisits, 8);
  EXPECT_EQ(counting.cur.seqIdx, 4);
}

TEST(TreeHandle, SelfMoveChangesNothing) {
  TestTree tt;
  for (int i = 0; i < 12; ++i) tt.insert(i, 0, i + 1, 1);
  XyRtreeRep* rep = tt.tree.rep;
  Rh* handler = tt.tree.rhPrototype;
  XyRtree& alias = tt.tree;
  // Both sides are the same object. Taking over from the source and then resetting it would empty
  // the tree, so the assignment has to leave a self move alone.
  tt.tree = alias;
  EXPECT_EQ(tt.tree.rep, rep);
  EXPECT_EQ(tt.tree.rhPrototype, handler);
  EXPECT_EQ(rep->owner, &tt.tree);
  EXPECT_EQ(tt.tree.numRecords, 12);
  EXPECT_EQ(searchIds(tt.tree, unlimitedRange()).size(), 12u);

  Searcher s(tt.tree);
  XyRange all = unlimitedRange();
  s.setRange(all);
  ASSERT_EQ(s.nextStep(), 0);
  SearcherRep* sr = s.rep;
  Searcher& sAlias = s;
  // The self move happens in mid-search, so the position is at stake as well: the next step must
  // give index 1, not start again at 0.
  s = sAlias;
  EXPECT_EQ(s.rep, sr);
  EXPECT_EQ(sr->owner, &s);
  EXPECT_EQ(s.cur.seqIdx, 0);
  EXPECT_EQ(s.nextStep(), 0);
  EXPECT_EQ(s.cur.seqIdx, 1);
}

// A handle that never had a representation and one that was moved from: the
// calls with a status fail, the others do nothing.
TEST(TreeHandle, CallsWithoutRepresentationFailOrDoNothing) {
  TestTree source;
  source.insert(0, 0, 1, 1);
  XyRtree taker;
  taker = source.tree;
  XyRtree fresh;
  for (XyRtree* t : {&source.tree, &fresh}) {
    RecId id(0);
    EXPECT_EQ(t->rh(), nullptr);
    EXPECT_EQ(t->rh(id), nullptr);
    EXPECT_EQ(t->insertRecord(0), -1);
    EXPECT_EQ(t->deleteRecord(0), -1);
    Searcher s;
    XyRange r = unlimitedRange();
    EXPECT_EQ(t->createSearcher(s), -1);
    EXPECT_EQ(t->createSearcher(s, r), -1);
    EXPECT_EQ(s.init(*t), -1);
    EXPECT_EQ(s.rep, nullptr);
    // A searcher without representation: no step, no range, no output.
    s.setRange(r);
    s.setPreStart();
    EXPECT_EQ(s.nextStep(), -1);
    EXPECT_EQ(s.processVisits(), -1);
    EXPECT_EQ(s.processVisits(r), -1);
    EXPECT_EQ(s.visit(), -1);
    EXPECT_EQ(s.cur.seqIdx, -1);
    std::string out = captureStdout([&] {
      t->removeAll();
      t->printLevel(0);
      t->printLevels(0, -1);
      t->printSearch(s);
      t->printSearch(r);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(t->numRecords, 0);
  }
  // The moved representation still works in its new handle.
  EXPECT_EQ(taker.numRecords, 1);
  EXPECT_EQ(searchIds(taker, unlimitedRange()), (std::vector<int>{0}));
  source.tree = taker;  // back, so that the store outlives the handler
}

TEST(TreeHandle, TreeWithoutHandlerFailsInsertionAndDeletion) {
  XyRtree t;
  ASSERT_EQ(t.setUfRep(), 0);
  EXPECT_EQ(t.rh(), nullptr);
  // Insertion needs the handler for the record's rectangle, so it fails before anything is placed
  // and the count stays 0.
  EXPECT_EQ(t.insertRecord(0), -1);
  EXPECT_EQ(t.deleteRecord(0), -1);
  EXPECT_EQ(t.numRecords, 0);
  // Searching and printing need no handler.
  EXPECT_TRUE(searchIds(t, unlimitedRange()).empty());
  EXPECT_EQ(captureStdout([&] { t.printLevel(1); }), "L1: \n");
}

// Runs `fn` with standard output sent to standard error, so that the death
// test sees the message whichever stream it goes to.
template <class Fn>
void onStderr(Fn fn) {
  // What is already buffered must leave before the switch, or it would come out on standard error.
  // The descriptor is not restored: EXPECT_DEATH runs the statement in a child process, so the
  // parent's output is untouched.
  fflush(stdout);
  dup2(2, 1);
  fn();
}

TEST(AssertionDeathTest, FailedAssertionNamesExpressionFileAndLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(onStderr([] {
                 XyRtree t;
                 t.setRep(NULL);
               }),
               "rep != NULL.*Rtree\\.cpp.*[0-9]+");
  // The target of a move must hold neither a representation nor a handler, since overwriting the
  // pointers would lose them. Here the target already has a representation, so the assertion
  // fires.
  EXPECT_DEATH(onStderr([] {
                 XyRtree a, b;
                 a.setUfRep();
                 b.setUfRep();
                 a = b;
               }),
               "rep == NULL && rhPrototype == NULL");
}

}  // namespace
