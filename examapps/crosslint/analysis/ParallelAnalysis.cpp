#include "analysis/ParallelAnalysis.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <vector>

#include "WorkQueue.h"
#include "analysis/IncidenceAnalysis.h"
#include "analysis/NearMiss.h"
#include "analysis/SegSweep.h"

namespace {

// The record store and the neighbour scan of one thread. Made by the
// thread that uses it, since a scan belongs to one thread. The stores lie
// side by side and each is written for every segment: a cache line of its
// own keeps one thread's writes from evicting the next one's.
struct alignas(64) ThreadStore {
  SingularityList list;
  std::unique_ptr<IncidenceDetector> detector;
  NeighbourScan scan;
};

// The segments of the tree in the order of a search over all of it. -1
// when memory runs out.
int walkOrder(XyRtree& rtree, std::vector<RecId>& order, int numThreads) {
  try {
    order.resize((size_t)rtree.numRecords);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  int32_t n = rtree.listRecords(order.data(), rtree.numRecords, numThreads);
  return n == rtree.numRecords ? 0 : -1;
}

// Makes the thread's detector when it has none; false when it cannot.
bool readyDetector(ThreadStore& store) {
  if (!store.detector)
    store.detector.reset(new (std::nothrow) IncidenceDetector(&store.list));
  return store.detector != nullptr;
}

// The tree's groups of leaves (NeighbourGroups), consecutive runs of them
// making the pieces; a piece's segments are consecutive in the tree's
// order. That order itself is listed only for a sweep.
struct WalkPieces {
  const NeighbourGroups& groups;
  std::vector<int32_t> firstGroup;  // by piece, and one past the last
  std::vector<RecId> order;         // the tree's order; empty until swept

  int64_t numPieces() const { return (int64_t)firstGroup.size() - 1; }
  int64_t from(int64_t p) const {
    return groups.recordsBefore(firstGroup[(size_t)p]);
  }
  int64_t to(int64_t p) const {
    return groups.recordsBefore(firstGroup[(size_t)p + 1]);
  }
  Seg* seg(int64_t i) const { return static_cast<Seg*>(order[(size_t)i].addr); }
};

// Cuts the groups into pieces of at most ANALYSIS_PIECE_SEGS segments (one
// group at least) and, when that makes fewer than
// ANALYSIS_PIECES_PER_THREAD pieces a thread, of about equal neighbour
// bounds, so that a small file whose segments meet many others keeps every
// thread busy. -1 when memory runs out or a thread could not be started.
int cutPieces(WalkPieces& pieces, int numThreads, WorkPool* pool) {
  const NeighbourGroups& groups = pieces.groups;
  const int32_t numGroups = groups.numGroups();
  const int64_t numSegs = groups.recordsBefore(numGroups);
  const int64_t wanted = numThreads * ANALYSIS_PIECES_PER_THREAD;
  std::vector<int64_t> bound;  // by group, when weighed
  if (numThreads > 1 && numSegs < wanted * ANALYSIS_PIECE_SEGS) {
    bound.assign((size_t)numGroups, 0);
    const int64_t chunk = 64;
    if (runPieces(pool, numThreads, (numGroups + chunk - 1) / chunk,
                  [&](int, int64_t k) {
                    int32_t to =
                        (int32_t)std::min<int64_t>(numGroups, (k + 1) * chunk);
                    for (int32_t g = (int32_t)(k * chunk); g < to; ++g)
                      bound[(size_t)g] =
                          groups.neighbourBound(g, ANALYSIS_MAX_GROUP_BOUND);
                    return 0;
                  }) != 0)
      return -1;
  }
  int64_t total = 0;
  for (int64_t b : bound) total += std::min(b, ANALYSIS_MAX_GROUP_BOUND);
  const int64_t share = bound.empty() ? 0 : (total + wanted - 1) / wanted;
  pieces.firstGroup.push_back(0);
  int64_t weight = 0;
  for (int32_t g = 0; g < numGroups; ++g) {
    const int32_t first = pieces.firstGroup.back();
    if (g > first &&
        (groups.recordsBefore(g + 1) - groups.recordsBefore(first) >
             ANALYSIS_PIECE_SEGS ||
         (share > 0 && weight >= share))) {
      pieces.firstGroup.push_back(g);
      weight = 0;
    }
    if (!bound.empty())
      weight += std::min(bound[(size_t)g], ANALYSIS_MAX_GROUP_BOUND);
  }
  pieces.firstGroup.push_back(numGroups);
  return 0;
}

// Walks piece p with the tree's neighbour scans into the thread's store. 0;
// 1 when the scans offered more than candidatesPerSeg candidates per
// segment and per record of the piece (none when negative), the piece's
// records then dropped; -1 when memory ran out.
int walkPiece(const WalkPieces& pieces, int64_t p, ThreadStore& store,
              int64_t candidatesPerSeg) {
  IncidenceDetector& detector = *store.detector;
  NeighbourScan& scan = store.scan;
  const int64_t numSegs = pieces.to(p) - pieces.from(p);
  const SingularityList::RunMark mark = store.list.runMark();
  const int32_t recordsBefore = store.list.numMembs;
  const bool limited = candidatesPerSeg >= 0;
  int64_t candidates = 0;
  for (int32_t g = pieces.firstGroup[(size_t)p];
       g < pieces.firstGroup[(size_t)p + 1]; ++g) {
    if (scan.startGroup(pieces.groups, g) != 0) return -1;
    int next;
    while ((next = scan.nextRecord()) == 0) {
      Seg* seg = static_cast<Seg*>(scan.id.addr);
      store.list.beginRun((int32_t)listPosition(seg));
      const int64_t limit =
          limited ? candidatesPerSeg *
                        (numSegs + store.list.numMembs - recordsBefore)
                  : -1;
      int found = detector.processSegment(scan, &candidates, limit);
      // A run is closed even when it lost a record, so the list stays whole.
      if (store.list.endRun() != 0 || found < 0) return -1;
      if (found > 0) {
        store.list.dropRunsAfter(mark);
        return 1;
      }
    }
    if (next != -1) return -1;
  }
  return 0;
}

// The pieces the tree's searches gave up, analysed from a sweep over their
// segments and every segment whose range meets one of theirs: the records
// of walkPiece, into the threads' stores. 0, or -1 when memory ran out or a
// thread could not be started.
int sweepPieces(XyRtree& rtree, WalkPieces& pieces,
                const std::vector<int64_t>& swept, ThreadStore* stores,
                int numThreads, WorkPool* pool) {
  if (walkOrder(rtree, pieces.order, numThreads) != 0) return -1;
  const int64_t numSegs = (int64_t)pieces.order.size();
  int64_t numSweptSegs = 0;
  for (int64_t p : swept) numSweptSegs += pieces.to(p) - pieces.from(p);
  // Which segments of the walk the sweep takes: all of them when the
  // pieces hold many, else those found in the pieces' ranges.
  std::unique_ptr<std::atomic<uint8_t>[]> taken(
      new (std::nothrow) std::atomic<uint8_t>[(size_t)numSegs]);
  if (!taken) return -1;
  const bool takeAll = numSweptSegs * 8 >= numSegs;
  for (int64_t i = 0; i < numSegs; ++i)
    taken[(size_t)i].store(takeAll ? 1 : 0, std::memory_order_relaxed);
  std::vector<int32_t> walkIndex;  // by list position
  if (!takeAll) {
    int64_t maxPos = 0;
    for (int64_t i = 0; i < numSegs; ++i)
      maxPos = std::max(maxPos, listPosition(pieces.seg(i)));
    walkIndex.assign((size_t)maxPos + 1, -1);
    for (int64_t i = 0; i < numSegs; ++i)
      walkIndex[(size_t)listPosition(pieces.seg(i))] = (int32_t)i;
  }
  if (!takeAll &&
      runPieces(pool, numThreads, (int64_t)swept.size(), [&](int, int64_t k) {
        int64_t p = swept[(size_t)k];
        XyRangeI box = pieces.seg(pieces.from(p))->boundRng().rngI();
        for (int64_t i = pieces.from(p); i < pieces.to(p); ++i)
          box = box.unite(pieces.seg(i)->boundRng().rngI());
        XyRange range;
        range.fromRngI(box);
        SegSearcher search;
        if (search.init(rtree) != 0) return -1;
        search.setRange(range);
        search.setPreStart();
        while (search.next() == 0) {
          int32_t w = walkIndex[(size_t)listPosition(
              static_cast<Seg*>(search.item.id.addr))];
          taken[(size_t)w].store(1, std::memory_order_relaxed);
        }
        return 0;
      }) != 0)
    return -1;
  std::vector<const Seg*> segs;
  std::vector<int32_t> sweepIndex((size_t)numSegs, -1);  // by walk index
  for (int64_t i = 0; i < numSegs; ++i) {
    if (taken[(size_t)i].load(std::memory_order_relaxed) == 0) continue;
    sweepIndex[(size_t)i] = (int32_t)segs.size();
    segs.push_back(pieces.seg(i));
  }
  taken.reset();
  walkIndex = std::vector<int32_t>();
  // The sweep knows no direction for a single point: the tree's searches
  // then take the pieces whatever they cost.
  if (std::any_of(segs.begin(), segs.end(),
                  [](const Seg* s) { return s->isPoint() != 0; }))
    return runPieces(
        pool, numThreads, (int64_t)swept.size(), [&](int thread, int64_t k) {
          if (!readyDetector(stores[thread])) return -1;
          return walkPiece(pieces, swept[(size_t)k], stores[thread], -1);
        });
  SweepPairs found;
  if (sweepSegments(segs.data(), (int32_t)segs.size(), found) != 0) return -1;
  // Each swept segment's partners, in one array.
  std::vector<int64_t> firstPartner(segs.size() + 1, 0);
  for (const std::pair<int32_t, int32_t>& pr : found.pairs) {
    ++firstPartner[(size_t)pr.first + 1];
    ++firstPartner[(size_t)pr.second + 1];
  }
  for (size_t i = 1; i < firstPartner.size(); ++i)
    firstPartner[i] += firstPartner[i - 1];
  std::vector<int32_t> partners((size_t)firstPartner.back());
  {
    std::vector<int64_t> fill(firstPartner.begin(), firstPartner.end() - 1);
    for (const std::pair<int32_t, int32_t>& pr : found.pairs) {
      partners[(size_t)fill[(size_t)pr.first]++] = pr.second;
      partners[(size_t)fill[(size_t)pr.second]++] = pr.first;
    }
  }
  found.pairs = std::vector<std::pair<int32_t, int32_t>>();
  return runPieces(
      pool, numThreads, (int64_t)swept.size(), [&](int thread, int64_t k) {
        ThreadStore& store = stores[thread];
        if (!readyDetector(store)) return -1;
        IncidenceDetector& detector = *store.detector;
        int64_t p = swept[(size_t)k];
        for (int64_t i = pieces.from(p); i < pieces.to(p); ++i) {
          Seg* seg = pieces.seg(i);
          size_t s = (size_t)sweepIndex[(size_t)i];
          detector.startSegment(seg);
          detector.endMet[0] = found.endMetAtJoint[2 * s];
          detector.endMet[1] = found.endMetAtJoint[2 * s + 1];
          store.list.beginRun((int32_t)listPosition(seg));
          int status = 0;
          for (int64_t q = firstPartner[s];
               q < firstPartner[s + 1] && status == 0; ++q) {
            status =
                detector.examineNeighbour(segs[(size_t)partners[(size_t)q]]);
          }
          if (status == 0) status = detector.checkFreeEnds();
          if (store.list.endRun() != 0 || status != 0) return -1;
        }
        return 0;
      });
}

}  // namespace

int findIncidencesInPieces(XyRtree& rtree, SingularityList& list,
                           int numThreads, RunContext& run,
                           int64_t candidatesPerSeg) {
  NeighbourGroups groups;
  if (groups.init(rtree, numThreads) != 0) return -1;
  std::unique_ptr<ThreadStore[]> storeArray(new (std::nothrow)
                                                ThreadStore[numThreads]);
  if (!storeArray) return -1;
  ThreadStore* stores = storeArray.get();
  WorkPool* pool = &run.workers;
  WalkPieces pieces{groups, {}, {}};
  std::vector<uint8_t> gaveUp;  // by piece: left to the sweep
  try {
    if (cutPieces(pieces, numThreads, pool) != 0) return -1;
    gaveUp.assign((size_t)pieces.numPieces(), 0);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  const int64_t numSegs = groups.recordsBefore(groups.numGroups());
  std::atomic<int64_t> numVisited{0};
  int status = runPieces(
      pool, numThreads, pieces.numPieces(), [&](int thread, int64_t p) {
        ThreadStore& store = stores[thread];
        if (!readyDetector(store)) return -1;
        int walked = walkPiece(pieces, p, store, candidatesPerSeg);
        if (walked < 0) return -1;
        if (walked > 0) {
          gaveUp[(size_t)p] = 1;
          return 0;
        }
        int64_t n = pieces.to(p) - pieces.from(p);
        int64_t done = numVisited.fetch_add(n) + n;
        // A stop asked here ends the other threads' work too.
        if (thread == 0 && !run.progressUpdate(done)) return -1;
        return 0;
      });
  if (status == 0) {
    std::vector<int64_t> swept;
    try {
      for (int64_t p = 0; p < pieces.numPieces(); ++p)
        if (gaveUp[(size_t)p]) swept.push_back(p);
      if (!swept.empty() && sweepPieces(rtree, pieces, swept, stores,
                                        numThreads, &run.workers) != 0)
        status = -1;
    } catch (const std::bad_alloc&) {
      status = -1;
    }
  }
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
  return list.joinRuns(lists.data(), numThreads, numThreads, pool);
}

int findNearMissesInPieces(SingularityList& list, XyRtree& rtree,
                           const NearLimit& limit, int numThreads,
                           WorkPool* pool) {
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
  int status = runPieces(
      pool, numThreads, (int64_t)finds.size(), [&](int thread, int64_t p) {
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
