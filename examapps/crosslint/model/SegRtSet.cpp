#include "model/SegRtSet.h"

#include <algorithm>
#include <new>
#include <vector>

#include "WorkQueue.h"
#include "model/FreedPages.h"

namespace {

// Segments a thread of the packed load is given at least.
constexpr int64_t LOAD_SEGS_PER_THREAD = 1 << 16;

// The list's segments by their positions, for the packed load: every chunk
// but the last is full, so a position's chunk is its quotient by the chunk
// size.
class ListSource : public LoadSource {
 public:
  explicit ListSource(const std::vector<ArList<Seg>::Chunk*>& c) : chunks(c) {}
  void fetch(const int32_t* at, int32_t n, RecId* ids,
             XyRangeI* rects) const override {
    constexpr int32_t size = ArList<Seg>::CHUNK_SIZE;
    for (int32_t k = 0; k < n; k++) {
      Seg* s = &chunks[(size_t)(at[k] / size)]->membs[at[k] % size];
      if (ids != nullptr) ids[k] = RecId(static_cast<void*>(s));
      if (rects != nullptr) rects[k] = s->boundRngI();
    }
  }

 private:
  const std::vector<ArList<Seg>::Chunk*>& chunks;
};

}  // namespace

XyRange SegRh::recRng() { return static_cast<Seg*>(id.addr)->boundRng(); }

Rh* SegRh::copyForThread() { return new (std::nothrow) SegRh; }

SegRtSet::SegRtSet() {
  // Without a representation or a handler nothing can be inserted, and
  // insertAll reports that as memory run out. A tree without a
  // representation must not hold a handler.
  if (rtree.setUfRep() == 0) rtree.rhPrototype = new (std::nothrow) SegRh;
  rtree.threadLender = &lender;
}

void RunThreadLender::run(int numThreads, void (*task)(void*, int),
                          void* data) {
  WorkPool& pool = set.run->workers;
  // Taken by another step: the calling thread does the whole share.
  if (numThreads <= 1 || !pool.acquire()) {
    task(data, 0);
    return;
  }
  (void)pool.runOnThreads(numThreads, task, data);  // the calls made suffice
  pool.release();
}

int SegRtSet::build() {
  int status = insertAll();
  if (status != SUCCESS) return status;
  return removeMarked();
}

int SegRtSet::buildFromList() {
  int status = insertAll();
  if (status != SUCCESS) return status;
  removeMarked();
  return SUCCESS;
}

int SegRtSet::insertAll() {
  run->logInfo("Building R-tree...\n");
  // A failed compaction only keeps the lines as they are.
  (void)lines.compact();
  // The reading's buffers and the compacted lines, freed by now, leave
  // room for the tree instead of adding to the peak.
  returnFreedPagesOf(numMembs);
  if (rtree.rep == nullptr || rtree.rhPrototype == nullptr)
    return INSERT_FAILED;
  run->startTiming();
  if (!run->progressPhase("building", numMembs)) return STOPPED;
  int status = packed ? loadPacked() : insertOneByOne();
  if (status != SUCCESS) return status;
  run->logInfo("%d records inserted in %.2f seconds\n", rtree.numRecords,
               run->elapsedSeconds());
  return SUCCESS;
}

int SegRtSet::insertOneByOne() {
  ArIter<Seg> it(*this);
  while (it.next() == 0) {
    RecId id(static_cast<void*>(it.memb));
    // The tree keeps the records inserted before a failure.
    if (rtree.insertRecord(id) != SUCCESS) return INSERT_FAILED;
    if (!run->progressUpdate(rtree.numRecords)) return STOPPED;
  }
  return SUCCESS;
}

int SegRtSet::loadPacked() {
  const int32_t n = numMembs;
  // Threads pay only for a large load; each costs a stack and an arena.
  int threads =
      (int)std::min<int64_t>(numThreads, 1 + n / LOAD_SEGS_PER_THREAD);
  std::vector<Chunk*> chunks;
  try {
    chunks.reserve((size_t)numChunks);
  } catch (const std::bad_alloc&) {
    return INSERT_FAILED;
  }
  for (Chunk* c = first; c != nullptr; c = c->next) chunks.push_back(c);
  ListSource source(chunks);
  if (rtree.loadFrom(source, n, threads) != 0) return INSERT_FAILED;
  return run->progressUpdate(rtree.numRecords) ? SUCCESS : STOPPED;
}

int SegRtSet::removeMarked() {
  if (numMarked == 0) return SUCCESS;
  for (int i = 0; i < numMarked; ++i) {
    RecId id(static_cast<void*>(marked[i]));
    // Every marked segment was inserted, so its record exists: a failure is
    // memory run out while the tree is condensed.
    if (rtree.deleteRecord(id) != SUCCESS) return INSERT_FAILED;
  }
  run->logInfo("%d records removed\n", numMarked);
  return SUCCESS;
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
