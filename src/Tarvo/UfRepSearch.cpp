// Range searches: a resumable walk with a RangeVisitor, one record per step.
#include <new>

#include "UfRep.h"

SearcherRep* UfRep::createSearcherRep() {
  return new (std::nothrow) UfSearcherRep(this);
}

UfSearcherRep::UfSearcherRep(UfRep* tree) : changeCount(tree->changeCount) {
  memb.attach(tree, NULL);
  rngI.setEmpty();
}

UfSearcherRep::~UfSearcherRep() {
  freeNearest();
  freeRegion();
}

void UfSearcherRep::setRange(XyRange& r) {
  isNearest = 0;
  rng = r;
  rngI = r.rngI();
  isSegment = 0;
  inRegion = 0;  // a walk resumed without setPreStart goes on from the top
}

// Rewinds to the root; also re-arms a search that the tree changed under.
void UfSearcherRep::setPreStart() {
  memb.reattach();
  changeCount = memb.rtree->changeCount;
  owner->cur.seqIdx = -1;
  owner->cur.id.setNull();
  if (isNearest) nearestPreStart();
  inRegion = armRegion();
}

int UfSearcherRep::nextStep() {
  // A cursor of a changed tree may point into freed blocks: never follow it.
  if (changeCount != memb.rtree->changeCount) return -1;
  if (isNearest) return nearestStep();
  int found = inRegion    ? regionStep()
              : isSegment ? memb.segSearchStep(segQ)
                          : memb.searchStep(rngI);
  if (found != 0) return -1;
  CurRec& cur = owner->cur;
  cur.seqIdx++;
  cur.id = memb.id;
  cur.rng.fromRngI(memb.rng);
  return 0;
}

// The range search's step (UfMemb::stepWhere) with the range test; the
// range is held by value, so that the loop keeps it in registers.
int UfMemb::searchStep(XyRangeI& searchRngI) {
  const XyRangeI q = searchRngI;
  auto meets = [q](const XyRangeI& r) { return r.meets(q) != 0; };
  return stepWhere(meets, meets);
}

// Stands on slot i of nd at the given level, as goDown and goTo leave it.
void UfMemb::setPosition(UfNode* nd, int i, int level) {
  node = nd;
  idx = i;
  n = nd->n;
  levelIdx = level;
  loadSlot();
  loadUpEntry();
}

// Stands on the entry of the top node nd, as goUp leaves it.
void UfMemb::goUpFrom(UfNode* nd, int level) {
  node = nd;
  levelIdx = level;
  goUp();
}
