// The member cursor UfMemb and its visitor-driven walk.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "TestTree.h"

namespace {

// Compares the cursors field by field, without stopping at the first difference, so a failure
// shows all fields that differ. Identifiers are compared as raw words, which covers record numbers
// and child pointers alike. Tests also use it with a copy taken earlier, to prove that a refused
// move changed nothing.
void expectSameCursor(const UfMemb& a, const UfMemb& b) {
  EXPECT_TRUE(a.rng.isEqual(b.rng)) << a.rng << " vs " << b.rng;
  EXPECT_EQ(a.id.word, b.id.word);
  EXPECT_EQ(a.rtree, b.rtree);
  EXPECT_EQ(a.rootRef, b.rootRef);
  EXPECT_EQ(a.node, b.node);
  EXPECT_EQ(a.idx, b.idx);
  EXPECT_EQ(a.n, b.n);
  EXPECT_EQ(a.levelIdx, b.levelIdx);
  EXPECT_EQ(a.horizForm.isAllSlots, b.horizForm.isAllSlots);
  EXPECT_EQ(a.horizForm.isOutable, b.horizForm.isOutable);
  EXPECT_EQ(a.upNode, b.upNode);
  EXPECT_TRUE(a.upRng.isEqual(b.upRng)) << a.upRng << " vs " << b.upRng;
}

// With NULL for the entry the cursor hangs on the tree's own root entry. Tests that need a root
// outside the tree pass a UfRoot of their own instead.
UfMemb rootCursor(UfRep& rep) {
  UfMemb c;
  c.attach(&rep, NULL);
  return c;
}

// Eleven identical records: leaves 0 {a,k,j,i,h,g} and 1 {b..f} under top
// node 2.
void buildIdentical11(TestTree& tt) {
  // Records are numbered from 0 in order of insertion, so a is record 0 and k is record 10. Slot 2
  // of leaf 1 therefore holds d, record 3, which later tests rely on.
  for (int i = 0; i < 11; ++i) tt.insert(0, 0, 1, 1);
}

// A grid of unit squares, tall enough for four levels.
void buildFourLevels(TestTree& tt) {
  for (int i = 0; i < 200; ++i) {
    // Twenty columns and ten rows, 3 units apart. Record 137 is in column 17 and row 6, so its
    // square is (51,18)-(52,19).
    double x = (i % 20) * 3, y = (i / 20) * 3;
    tt.insert(x, y, x + 1, y + 1);
  }
  // A failed assertion leaves only this helper, not the test that called it. The test would go on
  // with a tree of another height.
  ASSERT_EQ(tt.rep().numLevels, 4);
  ASSERT_TRUE(treeIsValid(tt.rep()));
}

// A new cursor, and one reset after a walk, stands nowhere: no member, no
// tree; attached, both start where a fresh attachment starts, and a new
// cursor moves only within a node's members and never off its slot.
TEST(Cursor, NewAndResetCursorsStartAfresh) {
  TestTree tt;
  buildFourLevels(tt);
  UfMemb fresh;
  UfMemb walked = rootCursor(tt.rep());
  // The range meets the square (21,21)-(22,22), among others, so the walk stops on a leaf member.
  // The reset then has fields from deep in the tree to clear.
  RangeVisitor v(rectI(20, 20, 25, 25), 1);
  ASSERT_EQ(walked.walk(v), 0);
  ASSERT_EQ(walked.isLeaf(), 1);
  walked.reset();
  for (UfMemb* c : {&fresh, &walked}) {
    EXPECT_EQ(c->isRoot(), 1);
    EXPECT_EQ(c->isEmpty(), 1);
    EXPECT_EQ(c->id.isNull(), 1);
    EXPECT_EQ(c->rtree, nullptr);
    c->attach(&tt.rep(), NULL);
    expectSameCursor(*c, rootCursor(tt.rep()));
  }
  ASSERT_EQ(fresh.goDown(-1), 0);
  ASSERT_EQ(fresh.goTo((short)(fresh.n - 1)), 0);
  UfMemb atLast = fresh;
  EXPECT_EQ(fresh.goTo((short)fresh.n), -1);
  EXPECT_EQ(fresh.goTo(-1), -1);
  expectSameCursor(fresh, atLast);
}

// Without a node there is still one position, the root, with n equal to 0. Moves and walks from it
// must return -1 and leave the cursor as it was, so callers need no separate test for an empty
// tree.
TEST(Cursor, EmptyTreeOffersOnlyTheRootPosition) {
  TestTree tt;
  UfMemb c = rootCursor(tt.rep());
  EXPECT_EQ(c.rootRef, &tt.rep().root);
  EXPECT_EQ(c.node, nullptr);
  EXPECT_EQ(c.idx, 0);
  EXPECT_EQ(c.n, 0);
  EXPECT_EQ(c.levelIdx, 0);
  EXPECT_EQ(c.id.node, nullptr);
  EXPECT_EQ(c.isRoot(), 1);
  EXPECT_EQ(c.hasSeparateRoot(), 0);
  UfMemb before = c;
  EXPECT_EQ(c.goDown(-1), -1);
  EXPECT_EQ(c.goUp(), -1);
  expectSameCursor(c, before);

  UfMemb first = tt.rep().firstRootChild();
  EXPECT_EQ(first.isRoot(), 1);
  EXPECT_EQ(first.n, 0);

  MembVisitor v;
  EXPECT_EQ(c.walk(v), -1);
  expectSameCursor(c, before);
}

TEST(Cursor, UpAndDownThroughAOneNodeTree) {
  TestTree tt;
  for (int i = 0; i < 4; ++i) tt.insert(i, 0, i + 1, 2);
  UfRep& rep = tt.rep();
  UfMemb root = rootCursor(rep);
  // At the root position the root entry counts as a single member, hence n is 1 here, and 0 in an
  // empty tree.
  EXPECT_EQ(root.n, 1);
  EXPECT_EQ(root.id.node, tt.top());

  UfMemb c = root;
  // The argument of goDown picks the end to land on: -1 gives the first member of the child, 1 the
  // last.
  EXPECT_EQ(c.goDown(-1), 0);
  EXPECT_EQ(c.node, tt.top());
  EXPECT_EQ(c.idx, 0);
  EXPECT_EQ(c.n, 4);
  EXPECT_EQ(c.levelIdx, 1);
  // The top node's entry is the root entry and lies in no node, so upNode is null while upRng
  // still holds the rectangle of that entry.
  EXPECT_EQ(c.upNode, nullptr);
  EXPECT_TRUE(c.upRng.isEqual(rep.root.rng));
  EXPECT_EQ(c.id.idx, 0);
  EXPECT_EQ(c.isLeaf(), 1);
  expectSameCursor(c, rep.firstRootChild());

  UfMemb last = root;
  EXPECT_EQ(last.goDown(1), 0);
  EXPECT_EQ(last.idx, 3);
  EXPECT_EQ(last.id.idx, 3);
  EXPECT_TRUE(last.rng.isEqual(rectI(3, 0, 4, 2)));

  // Refused at the leaf level.
  UfMemb before = last;
  EXPECT_EQ(last.goDown(-1), -1);
  expectSameCursor(last, before);

  EXPECT_EQ(last.goUp(), 0);
  EXPECT_EQ(last.isRoot(), 1);
  EXPECT_EQ(last.id.node, tt.top());
  EXPECT_EQ(last.n, 1);
  EXPECT_EQ(last.idx, 0);
  EXPECT_EQ(last.levelIdx, 0);
  EXPECT_TRUE(last.rng.isEqual(rep.root.rng));
  // Nothing lies above the root position, so upRng must be emptied on the way up and not keep the
  // rectangle from the level below.
  EXPECT_TRUE(isEmptyEncoding(last.upRng));
  before = last;
  EXPECT_EQ(last.goUp(), -1);
  expectSameCursor(last, before);
}

TEST(Cursor, ClimbingFourLevelsFollowsParentLinks) {
  TestTree tt;
  buildFourLevels(tt);
  UfRep& rep = tt.rep();
  UfMemb c = rootCursor(rep);
  c.goDown(-1);
  c.goTo(1);
  UfMemb level1 = c;
  // From member 1 of the top node to the last member of its child, so that the slots differ from 0
  // and a climb that forgot them would show.
  c.goDown(1);
  UfMemb level2 = c;
  EXPECT_EQ(level2.upNode, tt.top());
  EXPECT_TRUE(level2.upRng.isEqual(tt.top()->memb(1).rng));
  c.goDown(-1);
  EXPECT_EQ(c.levelIdx, 3);
  EXPECT_EQ(c.isLeaf(), 1);
  EXPECT_EQ(c.upNode, level2.node);
  EXPECT_TRUE(c.upRng.isEqual(level2.rng));

  // Up from the leaf: back on the level-2 member, whose node's entry lies in
  // the top node.
  EXPECT_EQ(c.goUp(), 0);
  EXPECT_EQ(c.node, level2.node);
  EXPECT_EQ(c.idx, level2.idx);
  EXPECT_EQ(c.n, level2.node->n);
  EXPECT_EQ(c.levelIdx, 2);
  EXPECT_EQ(c.id.node, level2.id.node);
  // The cursor keeps just one node above its own, so a climb has to find the next one anew. Here
  // that is the top node, and the rectangle is that of its member 1.
  EXPECT_EQ(c.upNode, tt.top());
  EXPECT_TRUE(c.upRng.isEqual(tt.top()->memb(1).rng));
  EXPECT_TRUE(c.rng.isEqual(level2.rng));

  // Up again: a member of the top node, under the root entry.
  EXPECT_EQ(c.goUp(), 0);
  expectSameCursor(c, level1);
  EXPECT_EQ(c.upNode, nullptr);
  EXPECT_TRUE(c.upRng.isEqual(rep.root.rng));
}

TEST(Cursor, GoDownUsesTheCursorsOwnRectangle) {
  TestTree tt;
  buildIdentical11(tt);
  UfMemb c = tt.rep().firstRootChild();
  c.rng = rectI(-5, -5, 5, 5);  // not saved
  c.goDown(-1);
  // The changed rectangle travels down as upRng although it was never saved; the node's slot keeps
  // (0,0)-(1,1). Whoever changes rng must save it if the tree is to know of it.
  EXPECT_TRUE(c.upRng.isEqual(rectI(-5, -5, 5, 5)));
  EXPECT_TRUE(tt.top()->memb(0).rng.isEqual(rectI(0, 0, 1, 1)));
}

TEST(Cursor, GoToLimitsAndQuirks) {
  TestTree tt;
  for (int i = 0; i < 3; ++i) tt.insert(i, i, i + 1, i + 1);
  UfMemb c = tt.rep().firstRootChild();
  EXPECT_EQ(c.goTo(2), 0);
  EXPECT_EQ(c.id.idx, 2);

  // Staying on the same slot does not reload the member view.
  c.rng = rectI(9, 9, 9, 9);
  EXPECT_EQ(c.goTo(2), 0);
  EXPECT_TRUE(c.rng.isEqual(rectI(9, 9, 9, 9)));
  EXPECT_EQ(c.goTo(1), 0);
  EXPECT_TRUE(c.rng.isEqual(rectI(1, 1, 2, 2)));

  UfMemb before = c;
  EXPECT_EQ(c.goTo(3), -1);
  EXPECT_EQ(c.goTo(-1), -1);
  expectSameCursor(c, before);

  UfMemb out = c;
  // With isOutable set the cursor may step one slot off either end. The call still returns -1, but
  // idx does move, to 3 or to -1, and the member view becomes empty.
  out.horizForm.isOutable = 1;
  EXPECT_EQ(out.goTo(3), -1);
  EXPECT_EQ(out.idx, 3);
  EXPECT_TRUE(isEmptyEncoding(out.rng));
  EXPECT_TRUE(out.id.isNull());
  out.goTo(0);
  EXPECT_EQ(out.goTo(-1), -1);
  EXPECT_EQ(out.idx, -1);
  EXPECT_TRUE(out.id.isNull());

  UfMemb all = c;
  // With isAllSlots set unused slots count as valid targets: slot 7 is accepted with three members
  // in the node and reads as empty, while slot 10 is refused without moving.
  all.horizForm.isAllSlots = 1;
  EXPECT_EQ(all.goTo(7), 0);
  EXPECT_EQ(all.idx, 7);
  EXPECT_TRUE(isEmptyEncoding(all.rng));
  EXPECT_TRUE(all.id.isNull());
  before = all;
  EXPECT_EQ(all.goTo(10), -1);
  expectSameCursor(all, before);
  EXPECT_EQ(all.goTo(0), 0);
  EXPECT_EQ(all.id.idx, 0);
}

TEST(Cursor, GoPastLastLandsOnAppendSlot) {
  TestTree tt;
  for (int i = 0; i < 4; ++i) tt.insert(i, 0, i + 1, 1);
  UfMemb c = tt.rep().firstRootChild();
  c.horizForm.isOutable = 1;
  // Lands on the same slot as goTo(n) on an outable cursor, but returns 0 because leaving the
  // members is what was asked for. The member count stays 4.
  EXPECT_EQ(c.goPastLast(), 0);
  EXPECT_EQ(c.idx, 4);
  EXPECT_EQ(c.n, 4);
  EXPECT_EQ(c.isEmpty(), 1);
  EXPECT_TRUE(c.id.isNull());
}

TEST(Cursor, SwapInnerMembersRelinksChildren) {
  TestTree tt;
  buildFourLevels(tt);
  UfRep& rep = tt.rep();
  UfMemb a = rootCursor(rep), b = rootCursor(rep);
  // Both cursors end on level 2 of four, in different nodes, so the members they swap are entries
  // of leaves and carry child pointers.
  a.goDown(-1);
  a.goDown(-1);
  b.goDown(-1);
  b.goTo(1);
  b.goDown(1);
  ASSERT_NE(a.node, b.node);
  UfNode* childA = a.id.node;
  UfNode* childB = b.id.node;
  int slotB = b.idx;

  a.swapWith(b);
  EXPECT_EQ(a.id.node, childB);
  EXPECT_EQ(b.id.node, childA);
  EXPECT_EQ(a.node->memb(0).id.node, childB);
  EXPECT_EQ(b.node->memb(slotB).id.node, childA);
  // A swap must also correct parent and parentIdx in both children. With the old links a climb
  // from either leaf would arrive at the wrong node or slot.
  EXPECT_EQ(childB->parent, a.node);
  EXPECT_EQ(childB->parentIdx, 0);
  EXPECT_EQ(childA->parent, b.node);
  EXPECT_EQ(childA->parentIdx, slotB);

  // Swapping back restores the tree before it is checked as a whole. In between, each node holds a
  // member its covering rectangle was not made for.
  a.swapWith(b);
  EXPECT_TRUE(treeIsValid(rep));
}

TEST(Cursor, SwapLeafMembersInOneNode) {
  TestTree tt;
  for (int i = 0; i < 4; ++i) tt.insert(i, 0, i + 1, 1);
  UfMemb a = tt.rep().firstRootChild(), b = a;
  b.goTo(2);
  // The cursors stay on their slots and take over each other's member: a, still on slot 0, now
  // shows record 2. Leaf members have no child whose links need correcting.
  a.swapWith(b);
  EXPECT_EQ(leafIds(tt.top()), (std::vector<int>{2, 1, 0, 3}));
  EXPECT_EQ(a.id.idx, 2);
  EXPECT_TRUE(a.rng.isEqual(rectI(2, 0, 3, 1)));
  EXPECT_EQ(b.id.idx, 0);
  EXPECT_TRUE(treeIsValid(tt.rep()));
}

TEST(Cursor, RecordRootAndMoveInAppendToANode) {
  TestTree tt;
  for (int i = 0; i < 3; ++i) tt.insert(i, 0, i + 1, 1);
  UfRep& rep = tt.rep();
  // The record enters the store but not the tree, which still holds three records.
  int id = tt.add(rect(0.5, 5, 1.5, 6.5));
  long callsBefore = tt.store.numRngCalls;

  UfRoot entry;
  entry.setEmpty();
  UfMemb sec;
  sec.attach(&rep, &entry);
  EXPECT_EQ(sec.hasSeparateRoot(), 1);
  RecId rec(id);
  sec.setRecordRoot(rec);
  EXPECT_EQ(tt.store.numRngCalls, callsBefore + 1);
  // The handler's rectangle (0.5,5)-(1.5,6.5) is rounded outward to integers, giving (0,5)-(2,7).
  EXPECT_TRUE(sec.rng.isEqual(rectI(0, 5, 2, 7)));
  EXPECT_EQ(sec.id.idx, id);
  EXPECT_EQ(sec.isRoot(), 1);
  EXPECT_EQ(sec.n, 1);
  EXPECT_EQ(sec.levelIdx, 1);
  EXPECT_TRUE(entry.rng.isEqual(rectI(0, 5, 2, 7)));
  // A root entry can name a node but not a record, so the identifier lives in the cursor alone and
  // is lost if the cursor is dropped before moveIn.
  EXPECT_EQ(entry.id.node, nullptr);
  EXPECT_EQ(entry.levelIdx, 1);

  UfMemb pri = rep.firstRootChild();
  // Slot 3 is one past the three members, so the cursor must be allowed off the end before it can
  // stand on the append slot.
  pri.horizForm.isOutable = 1;
  pri.goPastLast();
  pri.moveIn(sec);
  EXPECT_EQ(pri.n, 4);
  EXPECT_EQ(tt.top()->n, 4);
  EXPECT_EQ(tt.top()->memb(3).id.idx, id);
  EXPECT_TRUE(tt.top()->memb(3).rng.isEqual(rectI(0, 5, 2, 7)));
  // The member has moved, not been copied: the source cursor and its entry are both emptied, so
  // the record is never held in two places.
  EXPECT_EQ(sec.isEmpty(), 1);
  EXPECT_TRUE(sec.id.isNull());
  EXPECT_TRUE(isEmptyEncoding(entry.rng));
  EXPECT_EQ(entry.id.node, nullptr);
  EXPECT_EQ(entry.levelIdx, 0);
  // Covers are the caller's task.
  EXPECT_TRUE(rep.root.rng.isEqual(rectI(0, 0, 3, 1)));
  // Computes the cover of all four members, (0,0)-(3,1) joined with (0,5)-(2,7), and stores
  // (0,0)-(3,7) in the cursor and in the root entry.
  pri.updateUpRng();
  EXPECT_TRUE(rep.root.rng.isEqual(rectI(0, 0, 3, 7)));
  EXPECT_TRUE(pri.upRng.isEqual(rectI(0, 0, 3, 7)));
}

TEST(Cursor, SetRootHereTakesOverTheMember) {
  TestTree tt;
  buildIdentical11(tt);
  UfRep& rep = tt.rep();
  UfNode* leaf1 = tt.top()->memb(1).id.node;

  // A leaf member: the entry names no node, the cursor keeps the record.
  UfMemb c = rep.firstRootChild();
  c.goTo(1);
  c.goDown(-1);
  c.goTo(2);
  UfRoot entry;
  entry.setEmpty();
  c.setRootHere(&entry);
  EXPECT_EQ(c.rootRef, &entry);
  EXPECT_EQ(c.isRoot(), 1);
  EXPECT_EQ(c.id.idx, 3);
  // There is no node below a record, and n comes out as 0, unlike the 1 that setRecordRoot leaves.
  // The level stays that of the leaf member.
  EXPECT_EQ(c.n, 0);
  EXPECT_EQ(c.levelIdx, 2);
  EXPECT_TRUE(entry.rng.isEqual(rectI(0, 0, 1, 1)));
  EXPECT_EQ(entry.id.node, nullptr);
  EXPECT_EQ(entry.levelIdx, 2);
  EXPECT_EQ(leaf1->memb(2).id.idx, 3);  // the slot stays

  // An inner member: the entry names its child.
  UfMemb d = rep.firstRootChild();
  d.goTo(1);
  UfRoot inner;
  inner.setEmpty();
  d.setRootHere(&inner);
  EXPECT_EQ(inner.id.node, leaf1);
  EXPECT_EQ(inner.levelIdx, 1);
  EXPECT_EQ(d.n, 1);
  EXPECT_EQ(d.id.node, leaf1);
  // The entry names a node, so the cursor can go down into it as into a tree of its own, here to
  // record 1 in the first slot of leaf 1.
  EXPECT_EQ(d.goDown(-1), 0);
  EXPECT_EQ(d.node, leaf1);
  EXPECT_EQ(d.id.idx, 1);
  EXPECT_TRUE(treeIsValid(rep));
}

// The new node gets number 1 and the old top as its only member, so the tree grows from two levels
// to three. The root entry stays at level 0, and the cursor is left on slot 0 of the new node, one
// level above the old top's members.
TEST(Cursor, GrowRootPutsANewTopNodeAboveTheOldOne) {
  TestTree tt;
  for (int i = 0; i < 5; ++i) tt.insert(i, 0, i + 1, 1);
  UfRep& rep = tt.rep();
  UfNode* oldTop = tt.top();
  UfMemb c = rootCursor(rep);
  c.growRoot();
  UfNode* newTop = tt.top();
  ASSERT_NE(newTop, oldTop);
  EXPECT_EQ(rep.numLevels, 3);
  EXPECT_EQ(rep.numCreatedNodes, 2);
  EXPECT_EQ(newTop->num, 1);
  EXPECT_EQ(newTop->n, 1);
  EXPECT_EQ(newTop->memb(0).id.node, oldTop);
  EXPECT_EQ(oldTop->parent, newTop);
  EXPECT_EQ(oldTop->parentIdx, 0);
  EXPECT_EQ(rep.root.levelIdx, 0);
  EXPECT_EQ(c.node, newTop);
  EXPECT_EQ(c.idx, 0);
  EXPECT_EQ(c.levelIdx, 1);
  EXPECT_EQ(c.n, 1);
  EXPECT_TRUE(treeIsValid(rep));
}

TEST(Cursor, CoverAndSavedRectangles) {
  TestTree tt;
  for (int i = 0; i < 4; ++i) tt.insert(i, 0, i + 1, 1);
  UfRep& rep = tt.rep();

  // On slot 0 the cursor's own rectangle stands for member 0; elsewhere
  // every member is read from the node.
  UfMemb c = rep.firstRootChild();
  c.rng = rectI(-10, -10, -9, -9);
  // The unsaved (-10,-10)-(-9,-9) replaces member 0 and is joined with members 1 to 3, which reach
  // to (4,1).
  EXPECT_TRUE(c.coverRng().isEqual(rectI(-10, -10, 4, 1)));
  UfMemb d = c;
  d.goTo(2);
  d.rng = rectI(50, 50, 60, 60);
  // On slot 2 the cursor's own (50,50)-(60,60) is ignored, and member 0 still reads (0,0)-(1,1)
  // because c has not been saved yet.
  EXPECT_TRUE(d.coverRng().isEqual(rectI(0, 0, 4, 1)));

  c.saveRng();
  EXPECT_TRUE(tt.top()->memb(0).rng.isEqual(rectI(-10, -10, -9, -9)));
  c.updateUpRng();
  EXPECT_TRUE(c.upRng.isEqual(rectI(-10, -10, 4, 1)));
  EXPECT_TRUE(rep.root.rng.isEqual(rectI(-10, -10, 4, 1)));

  d.upRng = rectI(1, 2, 3, 4);
  // Writes upRng as it stands, without computing a cover, so even a rectangle that does not cover
  // the members reaches the root entry.
  d.saveUpRng();
  EXPECT_TRUE(rep.root.rng.isEqual(rectI(1, 2, 3, 4)));
  EXPECT_EQ(d.idx, 2);
  EXPECT_EQ(d.node, tt.top());

  UfMemb r = rootCursor(rep);
  // Puts the true cover back through a cursor at the root position, where saveRng writes to the
  // root entry. Without this the final check would meet the false rectangle.
  r.rng = rectI(-10, -10, 4, 1);
  r.saveRng();
  rep.publish();
  EXPECT_TRUE(treeIsValid(rep));
}

// Records each evaluation and reports every position.
class RecordingVisitor : public MembVisitor {
 public:
  // The walk reads both flags after each evaluation: isReported makes it stop at the position,
  // isDownable lets it go on below. Arrival is -1 on entering, 0 on a leaf member and 1 when a
  // position is finished.
  void evaluate(UfMemb& memb) override {
    arrivals.push_back(arrival);
    levels.push_back((short)memb.levelIdx);
    isReported = 1;
    isDownable = 1;
  }
  std::vector<short> arrivals, levels;
};

TEST(Walk, LeafLevelSeparateRootIsEvaluatedOnEntryAndAsLeaf) {
  TestTree tt;
  tt.insert(0, 0, 1, 1);
  int id = tt.add(rect(3, 3, 4, 4));
  UfRoot entry;
  entry.setEmpty();
  UfMemb sec;
  sec.attach(&tt.rep(), &entry);
  RecId rec(id);
  sec.setRecordRoot(rec);
  RecordingVisitor v;
  EXPECT_EQ(sec.walk(v), 0);
  EXPECT_EQ(sec.walk(v), 0);
  // The third evaluation, with arrival 1, happens within the call that ends the walk, so three
  // arrivals are recorded for two stops.
  EXPECT_EQ(sec.walk(v), -1);
  EXPECT_EQ(v.arrivals, (std::vector<short>{-1, 0, 1}));
  EXPECT_EQ(sec.id.idx, id);
}

// A stop of a walk: level, slot, identifier word and arrival.
using Stop = std::tuple<int, int, intptr_t, int>;

// The cursor is taken by value, so the caller's stays in place, and the visitor by reference, so
// its arrival can be read at each stop. The limit keeps a walk that never ends from hanging the
// test.
std::vector<Stop> walkStops(UfMemb c, MembVisitor& v) {
  std::vector<Stop> stops;
  while (c.walk(v) == 0) {
    stops.push_back(Stop(c.levelIdx, c.idx, c.id.word, v.arrival));
    if (stops.size() > 10000) break;
  }
  EXPECT_EQ(c.isRoot(), 1);
  return stops;
}

// Pre-order of the positions meeting `r`, by direct access.
void preorderMeeting(UfRep& rep, UfNode* node, int level, const XyRangeI& r,
                     std::vector<Stop>& out) {
  // Reads the nodes directly, so the expected list does not depend on the cursor under test. A
  // member that misses the range is skipped with everything below it, as its rectangle covers its
  // subtree.
  for (int j = 0; j < node->n; ++j) {
    NodeMemb& m = node->memb(j);
    if (!meetsClosed(m.rng, r)) continue;
    bool leaf = level == rep.numLevels - 1;
    out.push_back(Stop(level, j, m.id.word, leaf ? 0 : -1));
    if (!leaf) preorderMeeting(rep, m.id.node, level + 1, r, out);
  }
}

TEST(Walk, RangeVisitorStopsInDepthFirstSlotOrder) {
  TestTree tt;
  buildFourLevels(tt);
  UfRep& rep = tt.rep();
  const XyRangeI ranges[] = {
      rectI(10, 10, 30, 22),    // an inner window
      rectI(4, 4, 4, 4),        // touches one square at its corner
      rectI(-100, -100, 0, 0),  // touches one corner of the first square
      rectI(200, 0, 300, 10),   // meets nothing
  };
  for (const XyRangeI& r : ranges) {
    std::vector<Stop> expected;
    // The recursion starts with the members of the top node, so the root entry is tested and
    // listed here. A range that misses it must give no stops.
    if (meetsClosed(rep.root.rng, r)) {
      expected.push_back(Stop(0, 0, (intptr_t)rep.root.id.node, -1));
      preorderMeeting(rep, tt.top(), 1, r, expected);
    }
    RangeVisitor all(r, 0);
    EXPECT_EQ(walkStops(rootCursor(rep), all), expected) << r;

    std::vector<Stop> leaves;
    for (const Stop& s : expected)
      if (std::get<0>(s) == 3) leaves.push_back(s);
    // A walk that reports leaves only must give the stops of the full walk with the inner levels,
    // 0 to 2, left out, in the same order.
    RangeVisitor leavesOnly(r, 1);
    EXPECT_EQ(walkStops(rootCursor(rep), leavesOnly), leaves) << r;
  }
}

TEST(Walk, LevelAndFreeVisitorsStopWhereTheyShould) {
  TestTree tt;
  buildIdentical11(tt);
  UfRep& rep = tt.rep();
  UfNode* top = tt.top();
  intptr_t leaf0 = top->memb(0).id.word, leaf1 = top->memb(1).id.word;

  LevelVisitor level1(1);
  EXPECT_EQ(walkStops(rootCursor(rep), level1),
            (std::vector<Stop>{Stop(1, 0, leaf0, -1), Stop(1, 1, leaf1, -1)}));
  LevelVisitor level0(0);
  EXPECT_EQ(walkStops(rootCursor(rep), level0),
            (std::vector<Stop>{Stop(0, 0, (intptr_t)top, -1)}));
  // The leaves' members are on level 2, so nothing lies on level 3 and the walk ends without a
  // stop.
  LevelVisitor beyond(3);
  EXPECT_TRUE(walkStops(rootCursor(rep), beyond).empty());

  // Post-order over the entries of the nodes: leaves' entries, then the
  // root entry; no leaf member is visited.
  FreeVisitor fv;
  EXPECT_EQ(walkStops(rootCursor(rep), fv),
            (std::vector<Stop>{Stop(1, 0, leaf0, 1), Stop(1, 1, leaf1, 1),
                               Stop(0, 0, (intptr_t)top, 1)}));
  EXPECT_TRUE(treeIsValid(rep));
}

TEST(Walk, FindRecordByIdentifierAndRectangle) {
  TestTree tt;
  buildFourLevels(tt);
  UfRep& rep = tt.rep();
  long calls = tt.store.numRngCalls;
  UfMemb c = rootCursor(rep);
  RecId rec(137);
  // The handler is asked once for the rectangle, which guides the descent; the identifier then
  // decides among the members met.
  EXPECT_EQ(c.findRecord(rec), 0);
  EXPECT_EQ(c.id.idx, 137);
  EXPECT_EQ(c.isLeaf(), 1);
  EXPECT_TRUE(c.rng.isEqual(rectI(51, 18, 52, 19)));
  EXPECT_EQ(tt.store.numRngCalls, calls + 1);

  // Has the very rectangle of record 137 but was never inserted, so a match by rectangle alone
  // would wrongly succeed. The failed search leaves the cursor at the root.
  int absent = tt.add(rect(51, 18, 52, 19));
  RecId missing(absent);
  EXPECT_EQ(c.findRecord(missing), -1);
  EXPECT_EQ(c.isRoot(), 1);

  // A record whose rectangle moved away is not found any more.
  tt.store.rects[5] = rect(1000, 1000, 1001, 1001);
  RecId moved(5);
  EXPECT_EQ(c.findRecord(moved), -1);
}

}  // namespace

namespace {

// The search step is the walk with a leaves-only range visitor written out
// by hand: stepped side by side over random trees, the two cursors agree in
// every field after every step, the end included.
TEST(Walk, SearchStepMatchesTheGenericWalk) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 gen(seed);
    TestTree tt;
    int numRecords = 20 + (int)(gen() % 400);
    for (int i = 0; i < numRecords; ++i) {
      int x = (int)(gen() % 300), y = (int)(gen() % 300);
      tt.insert(x, y, x + (int)(gen() % 25), y + (int)(gen() % 25));
    }
    for (int i = 0; i < numRecords; i += 3) tt.del(i);  // condensed shapes
    ASSERT_TRUE(treeIsValid(tt.rep()));
    for (int k = 0; k < 25; ++k) {
      // The first two rounds take the extremes, a range that meets everything and an empty one.
      // The others start between -20 and 319, so some reach past the records.
      XyRangeI q;
      if (k == 0) {
        q = XyRange(unlimitedRange()).rngI();
      } else if (k == 1) {
        q = XyRangeI::empty();
      } else {
        int x = (int)(gen() % 340) - 20, y = (int)(gen() % 340) - 20;
        q = rectI(x, y, x + (int)(gen() % 80), y + (int)(gen() % 80));
      }
      UfMemb walked = rootCursor(tt.rep()), stepped = walked;
      RangeVisitor v(q, 1);
      for (int step = 0;; ++step) {
        int w = walked.walk(v);
        int s = stepped.searchStep(q);
        ASSERT_EQ(s, w) << "seed " << seed << ", range " << q << ", step "
                        << step;
        expectSameCursor(stepped, walked);
        // The field comparison does not stop the test by itself. Returning here keeps one wrong
        // step from being reported again at each later one.
        if (::testing::Test::HasFailure()) return;
        // Tested after the comparison, so the state in which both cursors end is compared as well.
        if (w != 0) break;
      }
    }
  }
}

}  // namespace

namespace {

// Every position a level visitor's walk passes on the three-level tree of
// eleven identical records (top node over leaves of six and five), as
// "level.slot" with the arrival (v entered, - leaf level, ^ finished) and
// * where the walk stops: how far it goes, not only what it reports.
TEST(Walk, LevelVisitorPassesExactlyThesePositions) {
  const struct {
    short level;
    const char* positions;
  } cases[] = {
      {0, "0.0v* 0.0^"},
      {1, "0.0v 1.0v* 1.0^ 1.1v* 1.1^ 0.0^"},
      {2,
       "0.0v 1.0v 2.0-* 2.1-* 2.2-* 2.3-* 2.4-* 2.5-* 1.0^ 1.1v 2.0-* 2.1-* "
       "2.2-* 2.3-* 2.4-* 1.1^ 0.0^"},
      {3,
       "0.0v 1.0v 2.0- 2.1- 2.2- 2.3- 2.4- 2.5- 1.0^ 1.1v 2.0- 2.1- 2.2- 2.3- "
       "2.4- 1.1^ 0.0^"},
  };
  TestTree tt;
  buildIdentical11(tt);
  for (const auto& tc : cases) {
    UfMemb c = rootCursor(tt.rep());
    LevelVisitor v(tc.level);
    std::string passed;
    // Unlike walk, walkStep returns after each position, reported or not, which makes the
    // positions passed in between visible. For level 1 they show that no leaf member is touched;
    // for level 3, that all are passed without a stop.
    while (c.walkStep(v) == 0 && passed.size() < 1000) {
      if (!passed.empty()) passed += " ";
      passed += std::to_string(c.levelIdx) + "." + std::to_string(c.idx);
      passed += v.arrival == -1 ? "v" : v.arrival == 0 ? "-" : "^";
      if (v.isReported) passed += "*";
    }
    EXPECT_EQ(passed, tc.positions) << "level " << tc.level;
    EXPECT_EQ(c.isRoot(), 1) << "level " << tc.level;
  }
}

}  // namespace
