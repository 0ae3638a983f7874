#include "IncidenceAnalysis.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "RunLog.h"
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
  while (nbSearcher.next() == 0) examineNeighbour();
  checkFreeEnds();
  return 0;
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

namespace {

typedef LkList<Singularity>::Node RecordNode;

// The records made while one segment was current: a run of the list.
struct RecordRun {
  RecordNode* head;  // first record of the run
  RecordNode* tail;  // last record of the run
};

// Place of a record's second segment among the records of its run; a free
// end comes after the pairs.
int64_t neighbourOrder(const RecordNode* node) {
  const Singularity& s = node->memb;
  if (s.kind == Singularity::FREE_END) return INT64_MAX;
  return listPosition(const_cast<Seg*>(s.second));
}

// Relinks a run in the reading order of the neighbours; returns its new head
// and tail through the run. The order buffer is reused from run to run.
void sortRun(RecordRun& run, std::vector<RecordNode*>& order) {
  if (run.head == run.tail) return;
  order.clear();
  for (RecordNode* node = run.head;; node = node->next) {
    order.push_back(node);
    if (node == run.tail) break;
  }
  RecordNode* after = run.tail->next;
  std::stable_sort(order.begin(), order.end(),
                   [](const RecordNode* a, const RecordNode* b) {
                     return neighbourOrder(a) < neighbourOrder(b);
                   });
  for (size_t i = 1; i < order.size(); i++) order[i - 1]->next = order[i];
  run.head = order.front();
  run.tail = order.back();
  run.tail->next = after;
}

// Where one segment's run of records begins; its end is where the records'
// segment changes. 16 bytes a run: most segments of a clean network have none.
struct RunStart {
  int32_t listPos;   // the segment's place in the list
  RecordNode* head;  // first record of the run
};

// Relinks the runs in the reading order of their segments, so that records
// come in the order a walk of the list in reading order would make them.
void putRunsInReadingOrder(SingularityList& list, std::deque<RunStart>& runs) {
  std::sort(runs.begin(), runs.end(), [](const RunStart& a, const RunStart& b) {
    return a.listPos < b.listPos;
  });
  RecordNode* tail = nullptr;
  for (const RunStart& run : runs) {
    RecordNode* head = run.head;
    if (tail)
      tail->next = head;
    else
      list.head = head;
    tail = head;
    while (tail->next && tail->next->memb.first == head->memb.first)
      tail = tail->next;
  }
  list.tail = tail;
  if (tail) tail->next = nullptr;
}

}  // namespace

void IncidenceAnalysis::run() {
  double t = analyse();
  if (singularities.numMembs <= MAX_SORTED) singularities.sort();
  singularities.report();
  printf("\nFocused time in seconds: %.2f\n", t);
}

double IncidenceAnalysis::analyse() {
  SegSearcher outer;
  outer.init(segRtSet->rtree);
  IncidenceDetector detector(&singularities, segRtSet->rtree);
  XyRange all;
  all.setUnlimited();
  outer.setRange(all);
  singularities.removeAll();
  std::deque<RunStart> runs;  // grows in blocks, without copying
  std::vector<RecordNode*> order;

  startTiming();
  logInfo("Processing segment incidences...\n");
  progressPhase("analysing", segRtSet->rtree.numRecords);
  int64_t numVisited = 0;
  // The tree's order keeps consecutive searches in the same nodes.
  while (outer.next() == 0) {
    progressUpdate(++numVisited);
    RecordNode* before = singularities.tail;
    detector.startSegment(outer.item);
    detector.processSegment();
    if (singularities.tail == before) continue;
    RecordRun run{before ? before->next : singularities.head,
                  singularities.tail};
    sortRun(run, order);
    if (before)
      before->next = run.head;
    else
      singularities.head = run.head;
    singularities.tail = run.tail;
    Seg* seg = static_cast<Seg*>(outer.item.id.addr);
    runs.push_back({(int32_t)listPosition(seg), run.head});
  }
  putRunsInReadingOrder(singularities, runs);
  double t = elapsedSeconds();
  logInfo("Segment incidences processed in %.2f seconds\n", t);
  return t;
}
