#include "analysis/IncidenceAnalysis.h"

#include "analysis/NearMiss.h"
#include "analysis/ParallelAnalysis.h"
#include "analysis/SegPredicates.h"

IncidenceDetector::IncidenceDetector(SingularityList* list, XyRtree& rtree)
    : singularities(list) {
  // Ignored here on purpose: isReady tells whether the search was created.
  (void)nbSearcher.init(rtree);
}

void IncidenceDetector::setRegion(const Seg* const* segs, int n) {
  if (n == 0) return;
  XyRangeI region = segs[0]->boundRng().rngI();
  for (int i = 1; i < n; ++i) region = region.unite(segs[i]->boundRng().rngI());
  XyRange r;
  r.fromRngI(region);
  // Ignored on purpose: without the region the searches start from the top
  // of the tree, with the same result.
  (void)nbSearcher.setRegion(r);
}

void IncidenceDetector::startSegment(const SegItem& item) {
  cur = item;
  XyRange rng = cur.seg.boundRng();
  nbSearcher.setRange(rng);
  nbSearcher.setPreStart();
  endMet[0] = endMet[1] = 0;
}

int IncidenceDetector::processSegment() {
  while (nbSearcher.next() == 0)
    if (examineNeighbour() != 0) return -1;
  return checkFreeEnds();
}

bool IncidenceDetector::meetsAtOnePoint() const {
  return reachesLine(sidesOfNeighbour()) && reachesLine(sidesOfCurrent());
}

void IncidenceDetector::markMetEnds(bool onePoint) {
  for (short e = EndIdx::START; e <= EndIdx::END; e += 2) {
    // At a single common point only an end on B's line is that point.
    bool met = onePoint ? sidesOfCurrent()[endSlot(e)] == 0 : coversEnd(lx, e);
    if (met) endMet[endSlot(e)] = 1;
  }
}

bool IncidenceDetector::isRegular(bool onePoint) const {
  const Seg& a = cur.seg;
  const Seg& b = nbSearcher.item.seg;
  if (onePoint)
    return !crossesLine(sidesOfNeighbour()) && !crossesLine(sidesOfCurrent());
  return b.start == a.end || b.end == a.start;
}

int IncidenceDetector::examineNeighbour() {
  const SegItem& nb = nbSearcher.item;
  if (nb.id.isEqual(cur.id)) return 0;  // a duplicate has its own id
  fillHs(cur.seg, nb.seg, hs);
  fillLx(cur.seg, nb.seg, lx);
  bool onePoint = meetsAtOnePoint();
  bool overlapping = isOnLine(sidesOfNeighbour()) && spansOverlap(lx);
  if (!onePoint && !overlapping) return 0;  // no common point
  markMetEnds(onePoint);
  if (isRegular(onePoint)) return 0;
  // The pair is recorded once, from the side that precedes.
  if (comparePrecedence(cur, nb, hs, lx) != -1) return 0;
  if (singularities->appendNew() != 0) return -1;
  singularities->tail->memb.classify(*this);
  return 0;
}

int IncidenceDetector::checkFreeEnds() {
  if (endMet[0] == 1 && endMet[1] == 1) return 0;
  if (singularities->appendNew() != 0) return -1;
  singularities->tail->memb.setFreeEnd(*this);
  return 0;
}

short comparePrecedence(const SegItem& a, const SegItem& b, const short* hs,
                        const short* lx) {
  // The turn from A's direction to B's decides a pair meeting at one point.
  if (hs[0] != hs[1]) return hs[0] < hs[1] ? -1 : 1;
  // Otherwise (collinear pairs): by start, by end, then by reading order.
  if (lx[0] != 0) return (short)-lx[0];
  if (lx[3] != 0) return (short)-lx[3];
  return ArIter<Seg>::compare(
      ArIter<Seg>::fromMemb(static_cast<Seg*>(a.id.addr)),
      ArIter<Seg>::fromMemb(static_cast<Seg*>(b.id.addr)));
}

int IncidenceAnalysis::run() {
  double t = 0;
  int status = analyse(&t);
  if (status != SUCCESS) return status;
  singularities.orderForReport();
  if (singularities.report() != 0) return WRITE_FAILED;
  printf("\nFocused time in seconds: %.2f\n", t);
  return SUCCESS;
}

int IncidenceAnalysis::analyse(double* seconds) {
  singularities.removeAll();
  if (numThreads > 1) return analyseInPieces(seconds);
  SegSearcher outer;
  // Ignored here on purpose: a search that could not be created has no
  // representation.
  (void)outer.init(segRtSet->rtree);
  IncidenceDetector detector(&singularities, segRtSet->rtree);
  if (outer.rep == nullptr || !detector.isReady()) return ANALYSIS_NO_MEMORY;
  XyRange all;
  all.setUnlimited();
  outer.setRange(all);

  RunContext& context = *segRtSet->run;
  context.startTiming();
  context.logInfo("Processing segment incidences...\n");
  if (!context.progressPhase("analysing", segRtSet->rtree.numRecords))
    return STOPPED;
  int64_t numVisited = 0;
  // The tree's order keeps consecutive searches in the same nodes: a few
  // consecutive segments share the leaves their searches walk.
  SegItem block[REGION_SEGS];
  const Seg* blockSegs[REGION_SEGS];
  for (bool more = true; more;) {
    int n = 0;
    while (n < REGION_SEGS && (more = outer.next() == 0)) {
      block[n] = outer.item;
      blockSegs[n++] = static_cast<const Seg*>(outer.item.id.addr);
    }
    detector.setRegion(blockSegs, n);
    for (int i = 0; i < n; ++i) {
      if (!context.progressUpdate(++numVisited)) return STOPPED;
      Seg* seg = static_cast<Seg*>(block[i].id.addr);
      singularities.beginRun((int32_t)listPosition(seg));
      detector.startSegment(block[i]);
      int found = detector.processSegment();
      // A run is closed even when it lost a record, so the list stays
      // whole.
      if (singularities.endRun() != 0 || found != 0) return ANALYSIS_NO_MEMORY;
    }
  }
  singularities.finish();
  if (nearDistance.isSet() &&
      findNearMisses(singularities, segRtSet->rtree, nearDistance) != 0)
    return ANALYSIS_NO_MEMORY;
  double t = context.elapsedSeconds();
  context.logInfo("Segment incidences processed in %.2f seconds\n", t);
  *seconds = t;
  return SUCCESS;
}

int IncidenceAnalysis::analyseInPieces(double* seconds) {
  XyRtree& rtree = segRtSet->rtree;
  RunContext& context = *segRtSet->run;
  context.startTiming();
  context.logInfo("Processing segment incidences...\n");
  if (!context.progressPhase("analysing", rtree.numRecords)) return STOPPED;
  if (findIncidencesInPieces(rtree, singularities, numThreads, context) != 0 ||
      (nearDistance.isSet() &&
       findNearMissesInPieces(singularities, rtree, nearDistance, numThreads,
                              &context.workers) != 0)) {
    singularities.removeAll();
    return context.stopped() ? STOPPED : ANALYSIS_NO_MEMORY;
  }
  double t = context.elapsedSeconds();
  context.logInfo("Segment incidences processed in %.2f seconds\n", t);
  *seconds = t;
  return SUCCESS;
}
