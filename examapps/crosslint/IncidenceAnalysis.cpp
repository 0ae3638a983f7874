#include "IncidenceAnalysis.h"

#include <algorithm>

#include "SegPredicates.h"
#include "Timing.h"

IncidenceDetector::IncidenceDetector(SingularityList* list, XyRtree& rtree)
    : singularities(list) {
  nbSearcher.init(rtree);
}

void IncidenceDetector::startSegment(const SegItem& item) {
  cur = item;
  XyRange rng = cur.seg.boundRng();
  nbSearcher.setRange(rng);
  nbSearcher.setPreStart();
  endMet[0] = endMet[1] = 0;
}

int IncidenceDetector::processSegment() {
  collectNeighbours();
  for (const Neighbour& found : neighbours) {
    nb = found.item;
    examineNeighbour();
  }
  checkFreeEnds();
  return 0;
}

void IncidenceDetector::collectNeighbours() {
  neighbours.clear();
  while (nbSearcher.next() == 0) {
    const SegItem& found = nbSearcher.item;
    neighbours.push_back(
        {listPosition(static_cast<Seg*>(found.id.addr)), found});
  }
  std::sort(neighbours.begin(), neighbours.end(),
            [](const Neighbour& a, const Neighbour& b) {
              return a.listPos < b.listPos;
            });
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
  const Seg& b = nb.seg;
  if (onePoint)
    return !crossesLine(sidesOfNeighbour()) && !crossesLine(sidesOfCurrent());
  return b.start == a.end || b.end == a.start;
}

int IncidenceDetector::examineNeighbour() {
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

void IncidenceAnalysis::run() {
  IncidenceDetector detector(&singularities, segRtSet->rtree);
  singularities.removeAll();

  startTiming();
  printf("Processing segment incidences...\n");
  // Every segment the tree holds, in reading order.
  ArIter<Seg> it(*segRtSet);
  while (it.next() == 0) {
    if (!segRtSet->holds(it.memb)) continue;
    SegItem item;
    item.seg = *it.memb;
    item.id = RecId(static_cast<void*>(it.memb));
    detector.startSegment(item);
    detector.processSegment();
  }
  double t = elapsedSeconds();
  printf("Segment incidences processed in %.2f seconds\n", t);

  if (singularities.numMembs <= MAX_SORTED) singularities.sort();
  singularities.report();
  printf("\nFocused time in seconds: %.2f\n", t);
}
