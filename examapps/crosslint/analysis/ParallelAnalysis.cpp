#include "analysis/ParallelAnalysis.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <vector>

#include "WorkQueue.h"
#include "analysis/IncidenceAnalysis.h"
#include "analysis/NearMiss.h"

namespace {

// The record store and the neighbour search of one thread. Made by the
// thread that uses it, since a searcher belongs to one thread.
struct ThreadStore {
  SingularityList list;
  std::unique_ptr<IncidenceDetector> detector;
};

// The segments of the tree in the order of a search over all of it, which
// keeps consecutive neighbour searches in the same nodes. -1 when memory
// runs out.
int walkOrder(XyRtree& rtree, std::vector<RecId>& order, int numThreads) {
  try {
    order.resize((size_t)rtree.numRecords);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  int32_t n = rtree.listRecords(order.data(), rtree.numRecords, numThreads);
  return n == rtree.numRecords ? 0 : -1;
}

}  // namespace

int findIncidencesInPieces(XyRtree& rtree, SingularityList& list,
                           int numThreads, RunContext& run) {
  std::vector<RecId> order;
  if (walkOrder(rtree, order, numThreads) != 0) return -1;
  std::unique_ptr<ThreadStore[]> storeArray(new (std::nothrow)
                                                ThreadStore[numThreads]);
  if (!storeArray) return -1;
  ThreadStore* stores = storeArray.get();
  const int64_t numSegs = (int64_t)order.size();
  const int64_t numPieces =
      (numSegs + ANALYSIS_PIECE_SEGS - 1) / ANALYSIS_PIECE_SEGS;
  std::atomic<int64_t> numVisited{0};
  int status = runPieces(numThreads, numPieces, [&](int thread, int64_t p) {
    ThreadStore& store = stores[thread];
    if (!store.detector) {
      store.detector.reset(new (std::nothrow)
                               IncidenceDetector(&store.list, rtree));
      if (!store.detector || !store.detector->isReady()) return -1;
    }
    IncidenceDetector& detector = *store.detector;
    int64_t from = p * ANALYSIS_PIECE_SEGS;
    int64_t to = std::min(numSegs, from + ANALYSIS_PIECE_SEGS);
    SegItem item;
    for (int64_t i = from; i < to; ++i) {
      if ((i - from) % REGION_SEGS == 0) {
        const Seg* segs[REGION_SEGS];
        int n = (int)std::min<int64_t>(REGION_SEGS, to - i);
        for (int k = 0; k < n; ++k)
          segs[k] = static_cast<const Seg*>(order[(size_t)(i + k)].addr);
        detector.setRegion(segs, n);
      }
      Seg* seg = static_cast<Seg*>(order[(size_t)i].addr);
      item.seg = *seg;
      item.id = RecId(static_cast<void*>(seg));
      store.list.beginRun((int32_t)listPosition(seg));
      detector.startSegment(item);
      int found = detector.processSegment();
      // A run is closed even when it lost a record, so the list stays whole.
      if (store.list.endRun() != 0 || found != 0) return -1;
    }
    int64_t done = numVisited.fetch_add(to - from) + (to - from);
    // A stop asked here ends the other threads' work too.
    if (thread == 0 && !run.progressUpdate(done)) return -1;
    return 0;
  });
  if (status == 0 && !run.progressUpdate(numSegs)) status = -1;
  // The searchers end with their threads' work; their stores stay.
  for (int t = 0; t < numThreads; ++t) stores[t].detector.reset();
  if (status != 0) return -1;
  // Every run is keyed by its segment's place, which is unique, so the
  // order in which the stores are joined does not show in the result.
  std::vector<SingularityList*> lists;
  try {
    for (int t = 0; t < numThreads; ++t) lists.push_back(&stores[t].list);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return list.joinRuns(lists.data(), numThreads, numThreads);
}

int findNearMissesInPieces(SingularityList& list, XyRtree& rtree,
                           const NearLimit& limit, int numThreads) {
  // What one piece of free ends found, kept by piece so that the pieces
  // join in the order of their free ends.
  struct PieceFinds {
    std::vector<Singularity> undershoots;
    std::vector<Singularity> overshoots;
  };
  std::vector<const Singularity*> freeEnds;
  std::vector<PieceFinds> finds;
  std::vector<std::unique_ptr<NearMissFinder>> finders;
  try {
    for (LkList<Singularity>::Node* n = list.head; n != nullptr; n = n->next)
      if (n->memb.kind == Singularity::FREE_END) freeEnds.push_back(&n->memb);
    int64_t numPieces = ((int64_t)freeEnds.size() + NEAR_MISS_PIECE_ENDS - 1) /
                        NEAR_MISS_PIECE_ENDS;
    finds.resize((size_t)numPieces);
    finders.resize((size_t)numThreads);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  int status =
      runPieces(numThreads, (int64_t)finds.size(), [&](int thread, int64_t p) {
        try {
          std::unique_ptr<NearMissFinder>& finder = finders[(size_t)thread];
          if (!finder) finder.reset(new NearMissFinder(rtree, limit));
          size_t from = (size_t)(p * NEAR_MISS_PIECE_ENDS);
          size_t to = std::min(freeEnds.size(), from + NEAR_MISS_PIECE_ENDS);
          PieceFinds& found = finds[(size_t)p];
          for (size_t i = from; i < to; ++i)
            finder->examine(*freeEnds[i], found.undershoots, found.overshoots);
        } catch (const std::bad_alloc&) {
          return -1;
        }
        return 0;
      });
  finders.clear();
  if (status != 0) return -1;
  for (bool under : {true, false})
    for (const PieceFinds& piece : finds)
      for (const Singularity& s :
           under ? piece.undershoots : piece.overshoots) {
        if (list.appendNew() != 0) return -1;
        list.tail->memb = s;
      }
  return 0;
}
