/*
 * Turns the incidence detector's current state into records, puts them in order and prints them. A
 * record is filled either from a pair, whose kind follows from the side values and the shared
 * stretch, or from a segment with an unmet end. Sorting comes before reporting when ordered output
 * is wanted, since the report prints the list as it stands.
 */
#include "Singularity.h"

#include "IncidenceAnalysis.h"
#include "SegPredicates.h"

namespace {

// First difference of two segments' stored ends.
short compareSegs(const Seg& a, const Seg& b) {
  short c = lexCompare(a.start, b.start);
  return c != 0 ? c : lexCompare(a.end, b.end);
}

}  // namespace

// The sort exchanges on a result of exactly 1, so a larger record must give 1 and not just a
// positive value.
short Singularity::compare(const Singularity& other) const {
  if (kind != other.kind) return kind < other.kind ? -1 : 1;
  short c = compareSegs(first.seg, other.first.seg);
  return c != 0 ? c : compareSegs(second.seg, other.second.seg);
}

// A flag of 0 marks a free end. For a reversed segment the stored END was written first: if END is
// met, the free START is the "second end".
const char* Singularity::endWords() const {
  if (endFlags[0] == 0 && endFlags[1] == 0) return "both ends";
  short firstWritten = first.seg.reversed() ? EndIdx::END : EndIdx::START;
  return endFlags[endSlot(firstWritten)] == 1 ? "second end" : "first end";
}

SingularityText Singularity::text() const {
  SingularityText t;
  switch (kind) {
    case INNER_CROSSING:
      t.appendf("Inner crossing: segments %s and %s, hs: (%d,%d,%d,%d)",
                first.seg.str().str(), second.seg.str().str(), hs[0], hs[1],
                hs[2], hs[3]);
      break;
    case PARTIAL_COALESCENCE:
      t.appendf("Partial coalescence: segments %s and %s, lx: (%d,%d,%d,%d)",
                first.seg.str().str(), second.seg.str().str(), lx[0], lx[1],
                lx[2], lx[3]);
      break;
    case DUPLICITY:
      t.appendf("Duplicity: segment %s", first.seg.str().str());
      break;
    case FREE_END:
      t.appendf("Free end: segment %s, (%s)", first.seg.str().str(),
                endWords());
      break;
    default:
      t.assign("???");
  }
  return t;
}

void Singularity::classify(const IncidenceDetector& d) {
  first = d.cur;
  second = d.nbSearcher.item;
  for (int i = 0; i < 4; ++i) {
    hs[i] = d.hs[i];
    lx[i] = d.lx[i];
  }
  // Neither met nor free: these flags have meaning for free ends only.
  endFlags[0] = endFlags[1] = -1;
  const Seg& a = first.seg;
  const Seg& b = second.seg;
  const short* sB = d.sidesOfNeighbour();
  const short* sA = d.sidesOfCurrent();
  bool identical = b.start == a.start && b.end == a.end;
  bool endToEnd = spansOverlap(lx) && (b.start == a.end || b.end == a.start);
  // One crossed line is enough, so a T-shaped touch counts too.
  if (reachesLine(sB) && reachesLine(sA) &&
      (crossesLine(sB) || crossesLine(sA)))
    kind = INNER_CROSSING;
  else if (isOnLine(sB) && !endToEnd && !identical)
    kind = PARTIAL_COALESCENCE;
  else if (identical)
    kind = DUPLICITY;
  else
    kind = NONE;
}

// Call this after the last neighbour, or ends still to be met would be recorded as free.
void Singularity::setFreeEnd(const IncidenceDetector& d) {
  first = d.cur;
  second = d.cur;
  for (int i = 0; i < 4; ++i) hs[i] = lx[i] = -2;
  endFlags[0] = d.endMet[0];
  endFlags[1] = d.endMet[1];
  kind = FREE_END;
}

// Kinds 3, 1, 2 become 1, 2, 3 in one pass; a second pass without exchanges ends the loop.
void SingularityList::sort() {
  bool exchanged;
  do {
    exchanged = false;
    LkIter<Singularity> it(*this);
    // An exchange moves the larger record on, where the next step finds it
    // again, so one pass carries it towards the end.
    while (it.next() == 0 && !it.isLast()) {
      LkIter<Singularity> following = it.nextPos();
      if (it.item().compare(following.item()) == 1) {
        it.swapMembs(following);
        exchanged = true;
      }
    }
  } while (exchanged);
}

void SingularityList::report() {
  if (numMembs == 0) {
    printf("\nNo singularity found in segment incidences.\n");
    return;
  }
  printf("\nSingularities found in segment incidences (%d):\n", numMembs);
  LkIter<Singularity> it(*this);
  while (it.next() == 0) printf("%s\n", it.item().text().str());
}
