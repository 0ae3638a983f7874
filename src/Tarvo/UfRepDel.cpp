// Deletion with condensation: the record's leaf member is found by its own
// rectangle; if removing it would leave a node below the minimum fill, the
// subtree under the highest such node is cut out whole and its other records
// are placed again, each with the rectangle the tree stored for it. Covers
// shrink upward as far as the removed rectangle could have reached them, and
// a top node left with one inner member is dropped.
//
// The blocks that placing again can take are reserved before anything is
// cut out: a deletion either fails with the tree as it was or loses no
// record but the one deleted.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "UfRep.h"

namespace {

// Blocks that placing `numRecords` records again may take, counted by the
// splits at each height from the leaves (height 1) up. A node splits when it
// is full and gains a member, and every node a split or a growth makes holds
// at most six members, so it must gain five before it splits; of `a`
// members added at a height with N nodes at most min(a, N + a / 5) split,
// and each split adds one member a height up. A split takes one block, and a
// split of the top node one more for the new top. Nodes of height k hold at
// least 5^k records each, which bounds N.
int32_t replacingReserve(const UfRep* rtree, int32_t numRecords) {
  const int topHeight = rtree->numLevels - 1;
  int64_t total = 0, added = numRecords, numAtLeast = rtree->numRecords;
  for (int k = 1; added > 0; k++) {
    numAtLeast /= 5;
    int64_t numNodes = k < topHeight ? numAtLeast + 1 : k == topHeight ? 1 : 0;
    int64_t splits = std::min(added, numNodes + added / 5);
    total += k >= topHeight ? 2 * splits : splits;
    added = splits;
  }
  return total < INT32_MAX ? (int32_t)total : INT32_MAX;
}

// Pool blocks a deletion leaves for the next ones, so that condensing does
// not allocate each time: at most one per node of the tree, and at most
// this many.
const int32_t kKeptSpareNodes = 1024;

struct UfDeletion {
  UfRep* rtree;      // the representation being changed
  RecId id;          // the record to delete
  UfMemb cur;        // on the own root, then on the detached entry
  UfRoot detached;   // carries the cut-out member and everything below it
  UfNode* leaf;      // the leaf holding the record deleted
  int32_t leafSlot;  // its slot there: a record of the same identifier
                     // elsewhere is another record

  UfDeletion(UfRep* tree, RecId& rec)
      : rtree(tree), id(rec), leaf(NULL), leafSlot(-1) {
    detached.setEmpty();
    cur.attach(tree, NULL);
  }

  int deleteFound();
  short isAtMinimum() const;
  int32_t numDetachedRecords();
  void removeMember(UfMemb& rem);
  void reinsertRecords();
};

// A node that cannot spare a member; the top node always can.
short UfDeletion::isAtMinimum() const {
  TARVO_ASSERT_TEXT(!cur.isRoot(), "!isRoot()");
  if (cur.node == rtree->root.id.node) return 0;
  return cur.n == rtree->minNodeMembs;
}

// The removed rectangle may have defined the cover unless it lay strictly
// inside it.
short mayShrinkCover(const UfMemb& m, const XyRangeI& r) {
  if (m.isRoot()) return 0;
  const XyRangeI& up = m.upRng;
  short isStrictlyInside =
      up.llX < r.llX && r.urX < up.urX && up.llY < r.llY && r.urY < up.urY;
  return !isStrictlyInside;
}

// Empties the member's slot, keeps the node packed, shrinks covers upward.
void UfDeletion::removeMember(UfMemb& rem) {
  TARVO_ASSERT_TEXT(!rem.isRoot(), "!isRoot()");
  short mayShrink = mayShrinkCover(rem, rem.rng);
  rem.setEmptyMemb();
  rem.storeSlot();
  UfMemb last = rem;
  last.idx = rem.n - 1;
  last.loadSlot();
  rem.swapWith(last);
  rem.n--;
  rem.node->n = (signed char)rem.n;
  while (mayShrink) {
    XyRangeI old = rem.upRng;
    rem.updateUpRng();
    rem.goUp();
    mayShrink = mayShrinkCover(rem, old);
  }
}

// Records below the detached entry, the one deleted included.
int32_t UfDeletion::numDetachedRecords() {
  if (cur.isLeaf()) return 1;
  int32_t count = 0;
  UfMemb walker = cur;
  LevelVisitor v((short)(rtree->numLevels - 1));
  while (walker.walkT(v) == 0) count++;
  return count;
}

// Places the cut-out records again, all but the one deleted, with their
// stored rectangles: the handler is not asked again for a record the tree
// holds.
void UfDeletion::reinsertRecords() {
  if (cur.isLeaf()) return;
  UfMemb walker = cur;
  LevelVisitor v((short)(rtree->numLevels - 1));
  while (walker.walkT(v) == 0) {
    if (walker.node == leaf && walker.idx == leafSlot) continue;
    RecId rec = walker.id;
    rtree->place(rec, walker.rng);
  }
}

int UfDeletion::deleteFound() {
  cur.attachOwnRoot();
  if (cur.findRecord(id) != 0) return -1;
  leaf = cur.node;
  leafSlot = cur.idx;
  while (isAtMinimum()) cur.goUp();
  UfMemb rem = cur;
  cur.setRootHere(&detached);  // the tree itself is not changed yet
  int32_t numToPlace = numDetachedRecords() - 1;
  if (rtree->reserveNodes(replacingReserve(rtree, numToPlace)) != 0) return -1;
  short numLevelsAtCut = rtree->numLevels;
  removeMember(rem);
  reinsertRecords();
  // Placing again may have grown the tree; the detached levels must follow,
  // or the free walk would take leaf records for node blocks.
  short grown = (short)(rtree->numLevels - numLevelsAtCut);
  detached.levelIdx = (short)(detached.levelIdx + grown);
  cur.levelIdx += grown;
  cur.freeNodes(1);  // the next deletions may need blocks again
  return 0;
}

}  // namespace

// The top node holds a single inner member: its child becomes the top node.
static void shrinkRoot(UfRep* rtree) {
  UfMemb memb = rtree->firstRootChild();
  TARVO_ASSERT(memb.id.node != NULL);
  TARVO_ASSERT_TEXT(rtree->root.rng.isEqual(memb.rng),
                    "root.rng.isEqual (memb.rng)");
  UfNode* oldTop = rtree->root.id.node;
  UfNode* child = memb.id.node;
  child->parent = NULL;
  child->parentIdx = -1;
  rtree->root.id.node = child;
  UfRep::releaseNode(oldTop);
  rtree->numLevels--;
}

int UfRep::deleteRecord(RecId& id) {
  if (rh() == NULL) return -1;
  if (numRecords == 1 && firstRootChild().id.isEqual(id)) {
    removeAll();  // the sole record: back to the empty state
    return 0;
  }
  UfDeletion del(this, id);
  int status = del.deleteFound();
  int32_t kept = std::min(numCreatedNodes, kKeptSpareNodes);
  trimSpareNodes(std::max(kept, placingReserve()));
  if (status != 0) return -1;
  changeCount++;
  numRecords--;
  if (root.id.node->n == 0) {
    removeAll();  // a top node without members holds nothing
    return 0;
  }
  if (root.id.node->n == 1 && numLevels > 2) shrinkRoot(this);
  publish();
  return 0;
}
