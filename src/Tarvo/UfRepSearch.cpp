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

UfSearcherRep::~UfSearcherRep() {}

void UfSearcherRep::setRange(XyRange& r) {
  rng = r;
  rngI = r.rngI();
}

// Rewinds to the root; also re-arms a search that the tree changed under.
void UfSearcherRep::setPreStart() {
  memb.reattach();
  changeCount = memb.rtree->changeCount;
  owner->cur.seqIdx = -1;
  owner->cur.id.setNull();
}

int UfSearcherRep::nextStep() {
  // A cursor of a changed tree may point into freed blocks: never follow it.
  if (changeCount != memb.rtree->changeCount) return -1;
  if (memb.searchStep(rngI) != 0) return -1;
  CurRec& cur = owner->cur;
  cur.seqIdx++;
  cur.id = memb.id;
  cur.rng.fromRngI(memb.rng);
  return 0;
}

// Starts at the root position, or resumes after the record delivered last.
int UfMemb::searchStep(XyRangeI& searchRngI) {
  RangeVisitor v(searchRngI, 1);
  if (!isRoot()) {
    TARVO_ASSERT(isLeaf());
    v.isStart = 0;
    v.arrival = 0;
  }
  return walkT(v);
}
