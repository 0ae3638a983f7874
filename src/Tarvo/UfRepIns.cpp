// Insertion: least-enlargement descent, placement of one pending member with
// Guttman's quadratic split on overflow, and upward propagation of covers.
//
// The pending member (the record, later the entry of each node a split made)
// waits on the root position of `sec`, which works from a separate root
// entry, until a node with room takes it. Covers invariant: every inner
// member's rectangle, and the root's, is the cover of the node below it.
#include "UfRep.h"

namespace {

// Area of the cover of two non-empty rectangles, as XyRangeI::area computes
// it for their union (which is the componentwise min and max).
inline double unitedArea(const XyRangeI& a, const XyRangeI& b) {
  int32_t llX = a.llX < b.llX ? a.llX : b.llX;
  int32_t llY = a.llY < b.llY ? a.llY : b.llY;
  int32_t urX = a.urX > b.urX ? a.urX : b.urX;
  int32_t urY = a.urY > b.urY ? a.urY : b.urY;
  return ((double)urY - (double)llY) * ((double)urX - (double)llX);
}

// Area by which the non-empty `cover` grows to take in the non-empty `r`.
inline double enlargement(const XyRangeI& cover, const XyRangeI& r) {
  return unitedArea(cover, r) - cover.area();
}

struct UfInsertion {
  UfRep* rtree;          // the representation being changed
  UfMemb pri;            // descends from the own root; the old node in a split
  UfMemb sec;            // holds the pending member; the new node in a split
  UfRoot secRoot;        // sec's separate root entry
  short isTopSplit = 0;  // the top node was split during this insertion

  explicit UfInsertion(UfRep* tree) : rtree(tree) {
    secRoot.setEmpty();
    pri.attach(tree, NULL);
    pri.horizForm.isOutable = 1;
    sec.attach(tree, &secRoot);
    sec.horizForm.isAllSlots = 1;
  }

  void descend();
  void chooseSubtree();
  void placeStep();
  void propagateCovers();

  // Split.
  UfMemb& prisec(short o) { return o == -1 ? pri : sec; }
  void split();
  void pickSeeds();
  int numRemaining() const { return pri.n - pri.idx; }
  short decideRemaining() const;
  UfMemb pickNext() const;
  short chooseSide(const UfMemb& m) const;
  void assignToSec(UfMemb& m);
  void takeRest(short o);
};

// Descends to a leaf, choosing the child of least enlargement at each level.
void UfInsertion::descend() {
  if (rtree->numLevels == 0) return;
  while (pri.levelIdx != rtree->numLevels - 1) {
    if (!pri.isRoot()) chooseSubtree();
    pri.goDown(-1);
  }
}

// Least enlargement; ties: smaller own area, then the lower slot.
// The members' figures are computed in one pass and compared in another,
// so that the computations do not wait on the comparisons.
void UfInsertion::chooseSubtree() {
  const XyRangeI& r = sec.rng;
  const int n = pri.n;
  const NodeMemb* membs = pri.node->membs();
  double areas[128], enls[128];  // a node holds at most 127 members
  for (int i = 0; i < n; i++) {
    areas[i] = membs[i].rng.area();
    enls[i] = unitedArea(membs[i].rng, r) - areas[i];
  }
  short best = 0;
  double bestEnl = enls[0], bestArea = areas[0];
  for (short i = 1; i < n; i++) {
    double enl = enls[i], area = areas[i];
    if (enl < bestEnl || (enl == bestEnl && area < bestArea)) {
      best = i;
      bestEnl = enl;
      bestArea = area;
    }
  }
  pri.goTo(best);
}

// Puts the pending member into pri's node, or splits it and climbs.
void UfInsertion::placeStep() {
  if (pri.isRoot()) {
    pri.growRoot();
    sec.levelIdx = 1;
  }
  if (pri.n < rtree->maxNodeMembs) {
    pri.goPastLast();
    pri.moveIn(sec);
    return;
  }
  sec.growRoot();
  split();
  pri.goUp();
  sec.goUp();
  if (pri.isRoot()) isTopSplit = 1;
}

// Writes each node's cover into its entry until an entry already holds it.
void UfInsertion::propagateCovers() {
  while (!pri.isRoot()) {
    XyRangeI cover = pri.coverRng();
    pri.goUp();
    pri.rng = cover;
    pri.saveRng();
    if (cover.isEmpty()) return;
    if (pri.upRng.contains(cover)) return;
  }
}

// ---------------------------------------------------------------------------
// Quadratic split of the 11 members of pri's full node and sec's new node.
// During the split a group's idx counts its assigned members (in slots
// 0..idx-1) and its upRng is their running cover; the unassigned members lie
// in pri's node, slots pri.idx..pri.n-1.

// Seeds: the pair wasting most area together, the first such pair met.
void UfInsertion::pickSeeds() {
  pri.goTo(0);
  sec.goTo(0);
  int numPri = pri.n;
  int bestE = 0, bestF = 1;  // F == numPri stands for sec's slot 0
  double bestWaste = 0.0;
  short isFirst = 1;
  for (int f = 1; f <= numPri; f++) {
    const XyRangeI& rf =
        f < numPri ? pri.node->memb(f).rng : sec.node->memb(0).rng;
    for (int e = f - 1; e >= 0; e--) {
      const XyRangeI& re = pri.node->memb(e).rng;
      double waste = unitedArea(re, rf) - re.area() - rf.area();
      if (isFirst || waste > bestWaste) {
        isFirst = 0;
        bestWaste = waste;
        bestE = e;
        bestF = f;
      }
    }
  }
  UfMemb e = pri;
  e.goTo((short)bestE);
  pri.swapWith(e);
  if (bestF < numPri) {
    UfMemb f = pri;
    f.idx = bestF;
    f.loadSlot();
    sec.swapWith(f);
  }
  for (short o = -1; o <= 1; o += 2) {
    UfMemb& g = prisec(o);
    TARVO_ASSERT(prisec(o).isStart());
    g.upRng = g.rng;
    g.goTo(1);
  }
  TARVO_ASSERT(pri.idx == 1 && sec.idx == 1);
}

// -1: the rest must all go to pri to reach the minimum fill; 1: to sec;
// 0: free choice.
short UfInsertion::decideRemaining() const {
  int min = rtree->minNodeMembs;
  int priToMin = min - pri.idx, secToMin = min - sec.idx;
  // Both groups must still be able to reach the minimum.
  TARVO_ASSERT_TEXT(numRemaining() >= priToMin, "numRemaining() >= numToMin");
  TARVO_ASSERT_TEXT(numRemaining() >= secToMin, "numRemaining() >= numToMin");
  if (numRemaining() == priToMin) return -1;
  if (numRemaining() == secToMin) return 1;
  return 0;
}

// The unassigned member with the strongest preference, the lowest on ties.
UfMemb UfInsertion::pickNext() const {
  int best = pri.idx;
  double bestDiff = -1.0;
  for (int i = pri.idx; i < pri.n; i++) {
    const XyRangeI& m = pri.node->memb(i).rng;
    double d1 = enlargement(pri.upRng, m);
    double d2 = enlargement(sec.upRng, m);
    double diff = d1 > d2 ? d1 - d2 : d2 - d1;
    if (diff > bestDiff) {
      bestDiff = diff;
      best = i;
    }
  }
  UfMemb m = pri;
  m.idx = best;
  m.loadSlot();
  return m;
}

// Smaller enlargement, then smaller cover, then fewer members, then pri.
short UfInsertion::chooseSide(const UfMemb& m) const {
  double d1 = enlargement(pri.upRng, m.rng);
  double d2 = enlargement(sec.upRng, m.rng);
  if (d1 != d2) return d1 < d2 ? -1 : 1;
  double a1 = pri.upRng.area(), a2 = sec.upRng.area();
  if (a1 != a2) return a1 < a2 ? -1 : 1;
  if (pri.idx != sec.idx) return pri.idx < sec.idx ? -1 : 1;
  return -1;
}

// Moves m to sec's next slot and fills its hole with pri's last member, so
// the unassigned members stay packed.
void UfInsertion::assignToSec(UfMemb& m) {
  int holeIdx = m.idx;
  sec.swapWith(m);  // m now stands on the hole, holding the empty member
  int lastIdx = pri.n - 1;
  if (holeIdx != lastIdx) {
    UfMemb last = pri;
    last.idx = lastIdx;
    last.loadSlot();
    m.swapWith(last);
  }
  pri.n--;
  if (pri.idx == holeIdx) pri.loadSlot();
}

// One group takes all unassigned members to reach the minimum fill.
void UfInsertion::takeRest(short o) {
  if (o == -1) {
    for (int i = pri.idx; i < pri.n; i++)
      pri.upRng = pri.upRng.uniteNonEmpty(pri.node->memb(i).rng);
    pri.goTo((short)pri.n);  // past the last, allowed by isOutable
    return;
  }
  int numOwn = pri.idx;
  for (int i = numOwn; i < pri.n; i++) {
    pri.idx = i;
    pri.loadSlot();
    XyRangeI r = pri.rng;
    sec.swapWith(pri);
    sec.upRng = sec.upRng.uniteNonEmpty(r);
    sec.goTo((short)(sec.idx + 1));
  }
  pri.idx = numOwn;
}

void UfInsertion::split() {
  pickSeeds();
  while (numRemaining() > 0 && decideRemaining() == 0) {
    UfMemb m = pickNext();
    XyRangeI r = m.rng;
    short o = chooseSide(m);
    if (o == -1)
      pri.swapWith(m);
    else
      assignToSec(m);
    UfMemb& g = prisec(o);
    g.upRng = g.upRng.uniteNonEmpty(r);
    g.goTo((short)(g.idx + 1));
  }
  if (numRemaining() > 0) {
    short o = decideRemaining();
    TARVO_ASSERT(o != 0);
    takeRest(o);
  }
  for (short o = -1; o <= 1; o += 2) {
    UfMemb& g = prisec(o);
    g.n = g.idx;
    g.node->n = (signed char)g.n;
    g.saveUpRng();
  }
}

}  // namespace

// ---------------------------------------------------------------------------

void UfRep::place(RecId& id, const XyRangeI& r) {
  UfInsertion ins(this);
  ins.sec.setRecordRoot(id, r);
  ins.descend();
  short isCoverGrowing = !ins.pri.upRng.contains(ins.sec.rng);
  while (!ins.sec.isEmpty()) ins.placeStep();
  if (isCoverGrowing || ins.isTopSplit) ins.propagateCovers();
}

int UfRep::insertRecord(RecId& id) {
  if (rh() == NULL) return -1;
  XyRangeI r = recordRngI(id);
  if (isPlaceable(r)) {
    if (reserveNodes(placingReserve()) != 0) return -1;
    place(id, r);
    numRecords++;
  }
  changeCount++;
  publish();
  return 0;
}
