#include "analysis/IncidenceAnalysis.h"

#include "analysis/NearMiss.h"
#include "analysis/ParallelAnalysis.h"
#include "analysis/SegPredicates.h"
#include "model/FreedPages.h"

void IncidenceDetector::startSegment(Seg* seg) {
  cur.seg = *seg;
  cur.id = RecId(static_cast<void*>(seg));
  endMet[0] = endMet[1] = 0;
}

int IncidenceDetector::processSegment(NeighbourScan& scan, int64_t* candidates,
                                      int64_t limit) {
  startSegment(static_cast<Seg*>(scan.id.addr));
  const RecId* found;
  for (int n; (n = scan.nextNeighbours(&found)) > 0;) {
    if (limit >= 0 && (*candidates += n) > limit) return 1;
    // The neighbours lie in the list in reading order, not the tree's:
    // their loads are started together rather than met one by one.
    for (int k = 0; k < n; ++k) __builtin_prefetch(found[k].addr);
    for (int k = 0; k < n; ++k)
      if (examineNeighbour(static_cast<const Seg*>(found[k].addr)) != 0)
        return -1;
  }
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
  const Seg& b = *nb;
  if (onePoint)
    return !crossesLine(sidesOfNeighbour()) && !crossesLine(sidesOfCurrent());
  return b.start == a.end || b.end == a.start;
}

int IncidenceDetector::examineNeighbour(const Seg* b) {
  if (b == cur.id.addr) return 0;  // a duplicate has its own place
  nb = b;
  fillHs(cur.seg, *b, hs);
  fillLx(cur.seg, *b, lx);
  bool onePoint = meetsAtOnePoint();
  bool overlapping = isOnLine(sidesOfNeighbour()) && spansOverlap(lx);
  if (!onePoint && !overlapping) return 0;  // no common point
  markMetEnds(onePoint);
  if (isRegular(onePoint)) return 0;
  // The pair is recorded once, from the side that precedes.
  if (comparePrecedence(static_cast<const Seg*>(cur.id.addr), b, hs, lx) != -1)
    return 0;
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

short comparePrecedence(const Seg* a, const Seg* b, const short* hs,
                        const short* lx) {
  // The turn from A's direction to B's decides a pair meeting at one point.
  if (hs[0] != hs[1]) return hs[0] < hs[1] ? -1 : 1;
  // Otherwise (collinear pairs): by start, by end, then by reading order.
  if (lx[0] != 0) return (short)-lx[0];
  if (lx[3] != 0) return (short)-lx[3];
  return ArIter<Seg>::compare(ArIter<Seg>::fromMemb(const_cast<Seg*>(a)),
                              ArIter<Seg>::fromMemb(const_cast<Seg*>(b)));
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
  // With threads, the reading and the packing freed buffers on many of
  // them: their pages go back beside the analysis, before the records take
  // their place. (One thread's were given back before the packing.)
  FreedPagesReturn giveBack(numThreads > 1 && segRtSet->rtree.numRecords >=
                                                  FREED_PAGES_MIN_ITEMS);
  if (numThreads > 1) return analyseInPieces(seconds);
  NeighbourGroups groups;
  NeighbourScan scan;
  IncidenceDetector detector(&singularities);
  if (groups.init(segRtSet->rtree) != 0) return ANALYSIS_NO_MEMORY;

  RunContext& context = *segRtSet->run;
  context.startTiming();
  context.logInfo("Processing segment incidences...\n");
  if (!context.progressPhase("analysing", segRtSet->rtree.numRecords))
    return STOPPED;
  int64_t numVisited = 0;
  // The tree's order, group by group: each group's near leaves are found
  // once for all its segments.
  for (int32_t g = 0; g < groups.numGroups(); ++g) {
    if (scan.startGroup(groups, g) != 0) return ANALYSIS_NO_MEMORY;
    int next;
    while ((next = scan.nextRecord()) == 0) {
      if (!context.progressUpdate(++numVisited)) return STOPPED;
      Seg* seg = static_cast<Seg*>(scan.id.addr);
      singularities.beginRun((int32_t)listPosition(seg));
      int found = detector.processSegment(scan, nullptr, -1);
      // A run is closed even when it lost a record, so the list stays
      // whole.
      if (singularities.endRun() != 0 || found != 0) return ANALYSIS_NO_MEMORY;
    }
    if (next != -1) return ANALYSIS_NO_MEMORY;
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
