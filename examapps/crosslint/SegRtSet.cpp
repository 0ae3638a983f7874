#include "SegRtSet.h"

#include <new>

#include "RunLog.h"
#include "Timing.h"

XyRange SegRh::recRng() { return static_cast<Seg*>(id.addr)->boundRng(); }

SegRtSet::SegRtSet() {
  rtree.setUfRep();
  // Without a handler nothing can be inserted; build then reports it.
  rtree.rhPrototype = new (std::nothrow) SegRh;
}

int SegRtSet::build(const char* fileName) {
  int status = read(fileName);
  if (status != SUCCESS) return status;
  status = insertAll();
  if (status != SUCCESS) return status;
  removeMarked();
  return SUCCESS;
}

int SegRtSet::buildFromList() {
  int status = insertAll();
  if (status != SUCCESS) return status;
  removeMarked();
  return SUCCESS;
}

int SegRtSet::insertAll() {
  logInfo("Building R-tree...\n");
  if (rtree.rhPrototype == nullptr) return INSERT_FAILED;
  startTiming();
  progressPhase("building", numMembs);
  ArIter<Seg> it(*this);
  while (it.next() == 0) {
    RecId id(static_cast<void*>(it.memb));
    // The tree keeps the records inserted before a failure.
    if (rtree.insertRecord(id) != SUCCESS) return INSERT_FAILED;
    numInserted++;
    progressUpdate(numInserted);
  }
  logInfo("%d records inserted in %.2f seconds\n", rtree.numRecords,
          elapsedSeconds());
  return SUCCESS;
}

void SegRtSet::removeMarked() {
  if (numMarked == 0) return;
  for (int i = 0; i < numMarked; ++i) {
    RecId id(static_cast<void*>(marked[i]));
    int status = rtree.deleteRecord(id);
    // Every marked segment was inserted, so its record exists.
    TARVO_ASSERT(status == SUCCESS);
    numRemoved++;
  }
  logInfo("%d records removed\n", numMarked);
}

// Insertion runs in list order and stops at a failure; removal takes only
// members that ask for it.
bool SegRtSet::holds(const Seg* s) const {
  if (listPosition(const_cast<Seg*>(s)) >= numInserted) return false;
  if (s->mark() != Seg::REMOVAL_MARK) return true;
  for (int i = 0; i < numRemoved; ++i)
    if (marked[i] == s) return false;
  return true;
}

int64_t listPosition(Seg* s) {
  ArIter<Seg> pos = ArIter<Seg>::fromMemb(s);
  return (int64_t)pos.chunk->chunkIdx * ArList<Seg>::CHUNK_SIZE + pos.idx;
}

int SegSearcher::next() {
  if (nextStep() != 0) return -1;
  item.id = cur.id;
  item.seg = *static_cast<const Seg*>(cur.id.addr);
  return 0;
}
