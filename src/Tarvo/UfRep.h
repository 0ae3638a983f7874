// The library's tree representation: an R-tree of integer rectangles.
//
// Data model. The root of the tree is not a node but a root entry (UfRoot)
// inside the UfRep. Below it hang node blocks (UfNode), each one heap block
// of a header and maxNodeMembs member slots (NodeMemb: a rectangle and an
// identifier). At the leaf level a member's identifier is a caller's record;
// above it, the node view names the child block. Levels count from the root
// entry (0) down to the leaf level (numLevels - 1).
//
// Invariants, kept by every public operation:
//   Links:  the top node has parent NULL and parentIdx -1; every other node's
//           parent slot parentIdx names it.
//   Covers: an inner member's rectangle (and the root entry's) is exactly the
//           union of its child's member rectangles.
//   Counts: slots 0..n-1 are occupied; the top node holds 1..maxNodeMembs,
//           every other node minNodeMembs..maxNodeMembs.
//   Empty:  the tree holds no member exactly when root.id.node is NULL;
//           numLevels is then 0.
//
// All reading and changing goes through the member cursor UfMemb, which
// climbs by the parent links, so every traversal runs in constant memory.
//
// Out of memory. Node blocks enter the tree only from a pool of spare blocks
// that an operation fills before it changes anything, so an insertion or a
// deletion that cannot get its blocks fails with the tree as it was. A spare
// block gets its node number when it enters the tree.
//
// Node memory. Blocks of the pool are heap blocks of their own; a packed
// tree's blocks are cut from arenas, one per level, which hold the level's
// nodes in search order. An arena block is never freed alone: one that
// leaves the tree is dropped (or kept in the pool), and the arenas go when
// the tree is emptied.
//
// Where the operations live:
//   UfRep.cpp         cursor (attaching, moving, changing members), walk,
//                     lifecycle (setUfRep, removeAll, node pool, freeing)
//   UfRepSearch.cpp   range search (UfSearcherRep, searchStep)
//   UfRepRegion.cpp   range searches inside a region prepared once, and
//                     neighbour scans over groups of leaves
//   UfRepPrint.cpp    level printing
//   UfRepIns.cpp      insertion and the quadratic split
//   UfRepDel.cpp      deletion with condensation
//   UfRepLoad.cpp     bulk loading
//   UfRepList.cpp     listing every record in search order
//   UfRepNearest.cpp  nearest search
//   UfRepSegSearch.cpp  search shaped as a segment
#ifndef TARVO_UFREP_H
#define TARVO_UFREP_H

#include <cstdlib>

#include "Tarvo.h"

struct UfRep;

// A member kept in a node slot.
struct NodeMemb {
  XyRangeI rng;  // the member's rectangle
  RecId id;      // a record at the leaf level, the child node elsewhere
};

// A node block: this header, then maxNodeMembs slots in the same block.
struct UfNode {
  int32_t num;            // node number, for printed output only
  signed char n;          // occupied slots, 0..n-1
  signed char parentIdx;  // slot of this node's entry in parent; -1 at the top
  signed char inArena;    // cut from an arena: never freed alone
  UfNode* parent;         // node holding this node's entry; NULL at the top

  NodeMemb* membs() { return reinterpret_cast<NodeMemb*>(this + 1); }
  NodeMemb& memb(int i) { return membs()[i]; }
};

// A root entry: the member standing above a top node.
struct UfRoot {
  XyRangeI rng;    // rectangle of everything below the entry
  RecId id;        // top node below the entry; node view NULL when none
  short levelIdx;  // level of the entry itself

  void setEmpty() {
    rng.setEmpty();
    id.node = NULL;
    levelIdx = 0;
  }
};

class MembVisitor;
struct SegQueryI;

// How far sideways moves of a cursor may go.
struct HorizForm {
  short isAllSlots;  // the limit is maxNodeMembs instead of n
  short isOutable;   // a move past the limit lands outside with an empty view
};

// The member cursor: a copy of one member and its place in the tree.
struct UfMemb {
  XyRangeI rng;         // copy of the current member's rectangle
  RecId id;             // copy of the current member's identifier
  UfRep* rtree;         // the tree walked
  UfRoot* rootRef;      // the root entry worked from
  UfNode* node;         // node holding the member; NULL at the root position
  int32_t idx;          // slot in node; 0 at the root position
  int32_t n;            // member count of node as last loaded
  int32_t levelIdx;     // level of the current position
  HorizForm horizForm;  // sideways limits, set only by the cursor's owner
  UfNode* upNode;       // node holding node's entry; NULL under a root entry
  XyRangeI upRng;       // copy of the rectangle of node's entry

  UfMemb() : horizForm{0, 0} { reset(); }
  void reset();

  short isRoot() const { return node == NULL; }
  short isLeaf() const;
  short isEmpty() const { return rng.isEmpty(); }
  short isSibling(const UfMemb& memb) const {
    return node != NULL && node == memb.node;
  }
  short hasSeparateRoot() const;
  short isStart() const { return idx == 0; }

  // Attaching.
  void attach(UfRep* tree, UfRoot* root);
  void reattach() { attach(rtree, rootRef); }
  void attachOwnRoot();
  void setRootHere(UfRoot* entry);
  void setRecordRoot(RecId& rec);
  void setRecordRoot(RecId& rec, const XyRangeI& recRng);

  // Moving.
  int goUp();
  int goDown(short side);
  int goTo(short i);
  int goPastLast();

  // Walking. The templates resolve a final visitor's evaluate statically.
  int walkStep(MembVisitor& v);
  int walk(MembVisitor& v);
  template <class Visitor>
  int walkStepT(Visitor& v);
  template <class Visitor>
  int walkT(Visitor& v);
  int findRecord(RecId& rec);
  int searchStep(XyRangeI& searchRngI);
  int segSearchStep(const SegQueryI& q);
  // The step of both: rootMeets(rng) tests the root entry, meets(rng) every
  // member below it.
  template <class RootTest, class MembTest>
  int stepWhere(const RootTest& rootMeets, const MembTest& meets);
  void setPosition(UfNode* nd, int i, int level);
  void goUpFrom(UfNode* nd, int level);

  // Changing members.
  void setEmptyMemb() {
    rng.setEmpty();
    id.setNull();
  }
  // Copies the entry of node (its holder and rectangle) into upNode, upRng.
  void loadUpEntry();
  void loadSlot() {
    NodeMemb& m = node->memb(idx);
    rng = m.rng;
    id = m.id;
  }
  void storeSlot() {
    NodeMemb& m = node->memb(idx);
    m.rng = rng;
    m.id = id;
  }
  void linkChild();
  void saveRng();
  void saveUpRng();
  void updateUpRng();
  XyRangeI coverRng() const;
  void swapWith(UfMemb& memb);
  void moveIn(UfMemb& memb);
  void growRoot();
  // Frees the blocks below the root entry; into the tree's pool when kept.
  void freeNodes(short isKept = 0);
  CsizeString<128> nodeText() const;
};

// A walk visitor: looks at each position the walk reaches and decides whether
// the walk stops there (isReported) and may go down (isDownable).
class MembVisitor {
 public:
  short isStart = 1;     // the walk has not made its first step
  short dir = 1;         // +1 rising slot order, -1 the reverse
  short arrival = -1;    // -dir just entered, 0 leaf level, +dir finished
  short isReported = 1;  // the walk stops at this position
  short isDownable = 1;  // the walk may enter the child node

  virtual ~MembVisitor() {}
  virtual void evaluate(UfMemb& memb) {
    (void)memb;
    isReported = 1;
    isDownable = 1;
  }
};

// Stops at members meeting a rectangle; enters only members that meet it.
class RangeVisitor final : public MembVisitor {
 public:
  XyRangeI rngI;     // the rectangle tested
  short leavesOnly;  // report leaf-level members only

  RangeVisitor(const XyRangeI& r, short leaves) : rngI(r), leavesOnly(leaves) {}
  void evaluate(UfMemb& memb) override;
};

// Post-order over every position above the leaf members: frees node blocks.
class FreeVisitor final : public MembVisitor {
 public:
  void evaluate(UfMemb& memb) override;
};

// Stops at every member of one level, never goes below it.
class LevelVisitor final : public MembVisitor {
 public:
  short level;  // the level reported

  explicit LevelVisitor(short l) : level(l) {}
  void evaluate(UfMemb& memb) override {
    isReported = arrival != 1 && memb.levelIdx == level;
    isDownable = memb.levelIdx < level;
  }
};

// The representation.
struct UfRep : public XyRtreeRep {
  short numLevels;          // levels of the tree; 0 when empty
  UfRoot root;              // the tree's own root entry
  short maxNodeMembs;       // capacity of every node block
  short minNodeMembs;       // maxNodeMembs / 2, the lower fill bound
  int32_t numRecords;       // records in the tree
  int32_t numCreatedNodes;  // node blocks created since last emptied
  uint64_t changeCount;     // raised by every change; stale searches stop
  UfNode* spareNodes;       // the pool: blocks linked through parent
  int32_t numSpareNodes;    // blocks in the pool
  void* arenas;             // the packing's node arenas, linked (UfRepLoad)
  // The leaf level as packed, in search order, while changeCount is still
  // packedChange; NULL when the tree was not packed.
  UfNode* packedLeaves;
  int32_t numPackedLeaves;
  uint64_t packedChange;

  UfRep();
  ~UfRep() override;
  void removeAll() override;
  int insertRecord(RecId& id) override;
  int deleteRecord(RecId& id) override;
  SearcherRep* createSearcherRep() override;
  void printLevel(short levelIdx) override;
  void printLevels(short fromLevelIdx, short toLevelIdx) override;
  // Packs an empty tree (UfRepLoad.cpp); inserts into a filled one.
  int loadRecords(const RecId* ids, int32_t numIds, int numThreads) override;
  // Packs an empty tree from a source (UfRepLoad.cpp).
  int loadFrom(const LoadSource& source, int32_t numRecords, int numThreads);
  // Lists the records by walking the leaves (UfRepList.cpp).
  int32_t listRecords(RecId* out, int32_t capacity, int numThreads) override;

  UfMemb firstRootChild();
  void resetEmpty();
  // Fills the pool up to `count` blocks; -1 (the pool partly filled, the
  // tree untouched) when memory runs out.
  int reserveNodes(int32_t count);
  // A pool block with every slot empty; the pool must not be empty.
  UfNode* takeNode();
  // Frees pool blocks beyond `count`.
  void trimSpareNodes(int32_t count);
  // Frees a block that left the tree, unless an arena holds it.
  static void releaseNode(UfNode* p) {
    if (!p->inArena) free(p);
  }
  // Frees the arenas, after dropping their blocks from the pool; the tree
  // must hold none of their blocks any more (UfRepLoad.cpp).
  void freeArenas();
  // Puts a block that left the tree into the pool.
  void keepNode(UfNode* p) {
    p->parent = spareNodes;
    spareNodes = p;
    numSpareNodes++;
  }
  // Blocks that placing one record may take: one split per node level and
  // a new top node.
  int32_t placingReserve() const { return numLevels + 1; }
  // A rectangle that is empty, or upside down in y, holds no point: no
  // search could find it, so it is never placed.
  static short isPlaceable(const XyRangeI& r) {
    return !r.isEmpty() && r.llY <= r.urY;
  }
  // Places a record with a placeable rectangle without counting it; the
  // pool must hold placingReserve() blocks.
  void place(RecId& id, const XyRangeI& r);
  // The record's rectangle from the handler, rounded outward.
  XyRangeI recordRngI(RecId& rec);
  // Copies the root rectangle and the record count into the handle.
  void publish();
};

inline short UfMemb::isLeaf() const { return levelIdx == rtree->numLevels - 1; }
inline short UfMemb::hasSeparateRoot() const { return rootRef != &rtree->root; }

// The moves are inline: every walk runs through them.
inline int UfMemb::goUp() {
  if (node == NULL) return -1;
  id.node = node;  // the entry of a node names that node
  levelIdx--;
  if (node == rootRef->id.node) {
    node = NULL;
    upNode = NULL;
    idx = 0;
    n = 1;
    rng = rootRef->rng;
    upRng.setEmpty();
    return 0;
  }
  idx = node->parentIdx;
  node = node->parent;
  n = node->n;
  loadUpEntry();
  rng = node->memb(idx).rng;
  return 0;
}

inline void UfMemb::loadUpEntry() {
  if (node == rootRef->id.node) {
    upNode = NULL;
    upRng = rootRef->rng;
  } else {
    upNode = node->parent;
    upRng = upNode->memb(node->parentIdx).rng;
  }
}

inline int UfMemb::goDown(short side) {
  if (isLeaf()) return -1;
  if (node == NULL) {
    if (rootRef->id.node == NULL) return -1;
    upNode = NULL;
    upRng = rootRef->rng;
    node = rootRef->id.node;
  } else {
    upNode = node;
    upRng = rng;
    node = id.node;
  }
  n = node->n;
  idx = -1;
  levelIdx++;
  goTo(side == -1 ? 0 : (short)(n - 1));
  return 0;
}

// Moving onto the own slot does not reload the member view: an unsaved change
// of rng survives it (coverRng relies on this).
inline int UfMemb::goTo(short i) {
  int limit = horizForm.isAllSlots ? rtree->maxNodeMembs : n;
  if (i < 0 || i >= limit) {
    if (horizForm.isOutable) {
      idx = i;
      setEmptyMemb();
    }
    return -1;
  }
  if (i == idx) return 0;
  idx = i;
  if (i >= n)
    setEmptyMemb();
  else
    loadSlot();
  return 0;
}

inline void RangeVisitor::evaluate(UfMemb& memb) {
  if (arrival == dir) {
    isReported = 0;
    isDownable = 0;
  } else if (memb.rng.meets(rngI)) {
    isDownable = 1;
    isReported = !leavesOnly || memb.isLeaf();
  } else {
    isReported = 0;
    isDownable = 0;
  }
}

inline void FreeVisitor::evaluate(UfMemb& memb) {
  isReported = arrival == 1;
  isDownable = memb.levelIdx < memb.rtree->numLevels - 2;
}

// One step of the stackless depth-first walk: enter a just-entered position
// (down, or mark it finished), else leave a finished one (sideways or up).
template <class Visitor>
int UfMemb::walkStepT(Visitor& v) {
  if (v.isStart) {
    if (rtree->root.id.node == NULL) return -1;
    v.arrival = (short)-v.dir;
    v.isStart = 0;
    v.evaluate(*this);
    return 0;
  }
  if (v.arrival != v.dir && v.arrival != 0) {
    if (v.isDownable) {
      goDown((short)-v.dir);
      v.arrival = isLeaf() ? 0 : (short)-v.dir;
    } else {
      v.arrival = v.dir;
    }
    v.evaluate(*this);
    return 0;
  }
  if ((v.dir == -1 && idx == 0) || (v.dir == 1 && idx == n - 1)) {
    v.arrival = v.dir;
    int r = goUp();
    v.evaluate(*this);
    return r;
  }
  idx += v.dir;
  loadSlot();
  v.arrival = (short)-v.arrival;  // a finished position gives way; 0 stays 0
  v.evaluate(*this);
  return 0;
}

// Steps until a position is reported (0) or the walk climbs out (-1).
template <class Visitor>
int UfMemb::walkT(Visitor& v) {
  for (;;) {
    if (walkStepT(v) != 0) return -1;
    if (v.isReported) return 0;
  }
}

// A closed segment with integer end points, tested exactly against integer
// rectangles (UfRepSegSearch.cpp). The coordinates may reach 2^53 in
// magnitude: the products stay within 128 bits.
struct SegQueryI {
  XyRangeI box;    // the segment's bounding range cut to the 32-bit plane
  int64_t dx, dy;  // the second end minus the first
  __int128 c;      // dx * y - dy * x at the first end, the line's offset
  // The ends, where they lie in the 32-bit plane: a rectangle holding one
  // meets the segment. An end outside it is replaced by the other; hasEnd is
  // 0 when both lie outside.
  int32_t end1X, end1Y, end2X, end2Y;
  short hasEnd;
  void set(int64_t ax, int64_t ay, int64_t bx, int64_t by);
  // The non-empty rectangle r meets the segment: their boxes meet and the
  // segment's line does not leave all of r's corners strictly on one side.
  short meets(const XyRangeI& r) const { return r.meets(box) && lineMeets(r); }
  // The segment's line does not leave all corners of r strictly on one side.
  short lineMeets(const XyRangeI& r) const {
    // The corners of r where dx * y - dy * x is greatest and least.
    __int128 hi = (__int128)dx * (dx >= 0 ? r.urY : r.llY) -
                  (__int128)dy * (dy >= 0 ? r.llX : r.urX);
    __int128 lo = (__int128)dx * (dx >= 0 ? r.llY : r.urY) -
                  (__int128)dy * (dy >= 0 ? r.urX : r.llX);
    return hi >= c && lo <= c;
  }
};

// A search position held in locals (node stores could alias the cursor),
// shared by the range and the segment search steps.
struct SearchPos {
  UfNode* nd;  // node of the current member
  int i;       // its slot
  int count;   // members of nd
  int level;   // level of the member

  void enter(UfNode* child) {
    nd = child;
    i = 0;
    count = child->n;
    level++;
  }
  // Climbs out of finished nodes to the next member; false when the top
  // node is finished too, nd being the top node then.
  bool advance(const UfNode* top) {
    while (i == count - 1) {
      if (nd == top) return false;
      i = nd->parentIdx;
      nd = nd->parent;
      count = nd->n;
      level--;
    }
    i++;
    return true;
  }
};

// Calls visit(node) for every node whose members are at `level`, below the
// node top whose members are at topLevel, in search order.
template <class Visit>
void forNodesAt(UfNode* top, int topLevel, int level, const Visit& visit) {
  SearchPos p{top, 0, top->n, topLevel};
  for (;;) {
    if (p.level < level) {
      p.enter(p.nd->memb(p.i).id.node);
      continue;
    }
    visit(p.nd);
    p.i = p.count - 1;  // the node is done
    if (!p.advance(top)) return;
  }
}

struct UfNearest;
struct UfRegion;

// The searcher representation: a resumable walk with a RangeVisitor, a
// walk shaped as a segment (UfRepSegSearch.cpp), or a best-first nearest
// search (UfRepNearest.cpp).
class UfSearcherRep : public SearcherRep {
 public:
  UfMemb memb;           // the search cursor
  XyRangeI rngI;         // the search range rounded outward
  uint64_t changeCount;  // the tree's change count when the search was armed
  UfNearest* nearest = NULL;  // the nearest search's state; NULL until used
  short isNearest = 0;        // setNearest was called after setRange
  short isSegment = 0;        // searching segQ rather than rngI
  SegQueryI segQ;             // the segment of a segment search
  UfRegion* region = NULL;    // leaves of the last setRegion; NULL until used
  short inRegion = 0;         // the armed range search walks region's leaves

  explicit UfSearcherRep(UfRep* tree);
  ~UfSearcherRep() override;
  void setRange(XyRange& r) override;
  void setPreStart() override;
  int nextStep() override;
  void setNearest(XyPoint& p) override;
  void nearestPreStart();
  int nearestStep();
  void freeNearest();
  int setSegment(const XyPoint& a, const XyPoint& b) override;
  int setRegion(XyRange& r) override;
  bool armRegion();
  int regionStep();
  void freeRegion();
};

// Starts at the root position, or resumes after the record delivered last.
// This is the walk with a leaves-only visitor written out as a loop over a
// local position, written back where the walk would leave it.
template <class RootTest, class MembTest>
int UfMemb::stepWhere(const RootTest& rootMeets, const MembTest& meets) {
  const int leafLevel = rtree->numLevels - 1;
  UfNode* const top = rootRef->id.node;
  SearchPos p{node, idx, n, levelIdx};
  if (p.nd == NULL) {
    if (rtree->root.id.node == NULL) return -1;
    if (!rootMeets(rng)) return -1;
    p.enter(top);
  } else {
    TARVO_ASSERT(isLeaf());
    if (!p.advance(top)) {
      goUpFrom(p.nd, p.level);
      return -1;
    }
  }
  // The member meets: deliver it or descend; else advance, or leave.
  for (;;) {
    const NodeMemb& m = p.nd->memb(p.i);
    if (meets(m.rng)) {
      if (p.level == leafLevel) {
        setPosition(p.nd, p.i, p.level);
        return 0;
      }
      p.enter(m.id.node);
    } else if (!p.advance(top)) {
      goUpFrom(p.nd, p.level);
      return -1;
    }
  }
}

#endif  // TARVO_UFREP_H
