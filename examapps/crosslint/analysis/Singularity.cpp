#include "analysis/Singularity.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>

#include "WorkQueue.h"
#include "analysis/IncidenceAnalysis.h"
#include "analysis/NearMiss.h"
#include "analysis/SegPredicates.h"
#include "model/FreedPages.h"

namespace {

// First difference of two segments' stored ends; no segment (a record not
// filled) comes before any.
short compareSegs(const Seg* a, const Seg* b) {
  if (a == b) return 0;
  if (a == nullptr || b == nullptr) return a == nullptr ? -1 : 1;
  short c = lexCompare(a->start, b->start);
  return c != 0 ? c : lexCompare(a->end, b->end);
}

// Copies a text without its NUL; returns the end of the copy.
char* writeLiteral(char* out, const char* text) {
  size_t n = strlen(text);
  memcpy(out, text, n);
  return out + n;
}

// The four values of hs or lx as "%d,%d,%d,%d" prints them.
char* writeValues(char* out, const short* v) {
  for (int i = 0; i < 4; ++i) {
    if (i > 0) *out++ = ',';
    out = writeDecimal(out, v[i]);
  }
  return out;
}

// Place of a record's second segment among the records of its run; a free
// end comes after the pairs.
int64_t neighbourOrder(const LkList<Singularity>::Node* node) {
  const Singularity& s = node->memb;
  if (s.kind == Singularity::FREE_END) return INT64_MAX;
  return listPosition(const_cast<Seg*>(s.second()));
}

}  // namespace

static_assert(sizeof(void*) != 8 || sizeof(Singularity) == 24,
              "a record takes 24 bytes, 32 with its link");

short Singularity::compare(const Singularity& other) const {
  if (kind != other.kind) return kind < other.kind ? -1 : 1;
  short c = compareSegs(first, other.first);
  return c != 0 ? c : compareSegs(second(), other.second());
}

Singularity::Quad Singularity::pairValues(void (*fill)(const Seg&, const Seg&,
                                                       short*)) const {
  Quad q = {{-2, -2, -2, -2}};
  if (!isPair()) return q;
  if (first == nullptr || other == nullptr) return Quad{{0, 0, 0, 0}};
  fill(*first, *other, q.v);
  return q;
}

Singularity::Quad Singularity::hs() const { return pairValues(fillHs); }

Singularity::Quad Singularity::lx() const { return pairValues(fillLx); }

const char* Singularity::endWords() const {
  if (endFlags[0] == 0 && endFlags[1] == 0) return "both ends";
  short firstWritten = first->reversed() ? EndIdx::END : EndIdx::START;
  return endFlags[endSlot(firstWritten)] == 1 ? "second end" : "first end";
}

double Singularity::chainLength() const {
  double length;
  static_assert(sizeof length <= sizeof other, "a length fits in a pointer");
  memcpy(&length, &other, sizeof length);
  return length;
}

void Singularity::setChainLength(double length) {
  memcpy(&other, &length, sizeof length);
}

SingularityText Singularity::text() const {
  char line[MAX_LINE_LEN];
  SingularityText t;
  t.assign(line, (int)(writeText(line) - line));
  return t;
}

// "<title>T1 and T2<label>v,v,v,v)", the text of a pair record.
char* Singularity::writePair(char* out, const char* title, const char* label,
                             const short* values) const {
  out = writeLiteral(out, title);
  out = first->writeStr(out);
  out = writeLiteral(out, " and ");
  out = second()->writeStr(out);
  out = writeLiteral(out, label);
  out = writeValues(out, values);
  return writeLiteral(out, ")");
}

char* Singularity::writeText(char* out) const {
  switch (kind) {
    case INNER_CROSSING:
      return writePair(out, "Inner crossing: segments ", ", hs: (", hs());
    case PARTIAL_COALESCENCE:
      return writePair(out, "Partial coalescence: segments ", ", lx: (", lx());
    case DUPLICITY:
      out = writeLiteral(out, "Duplicity: segment ");
      return first->writeStr(out);
    case FREE_END:
      out = writeLiteral(out, "Free end: segment ");
      out = first->writeStr(out);
      out = writeLiteral(out, ", (");
      out = writeLiteral(out, endWords());
      return writeLiteral(out, ")");
    case UNDERSHOOT:
      out = writeNearMissStart(out, "Undershoot: segment ", "), to segment ");
      out = writeLiteral(out, ", squared gap: ");
      return writeNearMissMeasure(*this, out);
    case OVERSHOOT:
      out = writeNearMissStart(out, "Overshoot: segment ", "), past segment ");
      out = writeLiteral(out, ", squared length: ");
      return writeNearMissMeasure(*this, out);
    case DANGLE: {
      out = writeLiteral(out, "Dangle: segment ");
      out = first->writeStr(out);
      out = writeLiteral(out, ", (");
      out = writeLiteral(out, endWords());
      out = writeLiteral(out, "), chain length: ");
      // The shortest text that reads back as the same double.
      std::to_chars_result r = std::to_chars(out, out + 32, chainLength());
      return r.ptr;
    }
    case PSEUDO_NODE:
      out = writeLiteral(out, "Pseudo-node: segments ");
      out = first->writeStr(out);
      out = writeLiteral(out, " and ");
      return second()->writeStr(out);
    default:
      return writeLiteral(out, "???");
  }
}

// "<title>A, (<which end><link>B", the start of a near-miss text.
char* Singularity::writeNearMissStart(char* out, const char* title,
                                      const char* link) const {
  out = writeLiteral(out, title);
  out = first->writeStr(out);
  out = writeLiteral(out, ", (");
  out = writeLiteral(out, nearEndWords(*this));
  out = writeLiteral(out, link);
  return second()->writeStr(out);
}

void Singularity::classify(const IncidenceDetector& d) {
  first = static_cast<const Seg*>(d.cur.id.addr);
  other = d.nb;
  const short* lx = d.lx;
  endFlags[0] = endFlags[1] = -1;
  const Seg& a = d.cur.seg;
  const Seg& b = *d.nb;
  const short* sB = d.sidesOfNeighbour();
  const short* sA = d.sidesOfCurrent();
  bool identical = b.start == a.start && b.end == a.end;
  bool endToEnd = spansOverlap(lx) && (b.start == a.end || b.end == a.start);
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

void Singularity::setFreeEnd(const IncidenceDetector& d) {
  first = other = static_cast<const Seg*>(d.cur.id.addr);
  endFlags[0] = d.endMet[0];
  endFlags[1] = d.endMet[1];
  kind = FREE_END;
}

void SingularityList::removeAll() {
  LkList<Singularity>::removeAll();
  stretchStarts.clear();
  inRun = false;
  beforeRun = nullptr;
  runs.reset();
}

void SingularityList::beginRun(int32_t segPos) {
  TARVO_ASSERT(!inRun);
  inRun = true;
  runSegPos = segPos;
  beforeRun = tail;
}

int SingularityList::endRun() {
  TARVO_ASSERT(inRun);
  inRun = false;
  Span run = cutAfter(beforeRun);
  if (run.isEmpty()) return 0;
  int status = 0;
  if (run.numMembs > 1) {
    try {
      runOrder.clear();
      for (Node* n = run.head;; n = n->next) {
        runOrder.push_back(n);
        if (n == run.tail) break;
      }
      std::stable_sort(runOrder.begin(), runOrder.end(),
                       [](const Node* a, const Node* b) {
                         return neighbourOrder(a) < neighbourOrder(b);
                       });
      run = chain(runOrder.data(), runOrder.size());
    } catch (const std::bad_alloc&) {
      status = -1;  // the run goes back as it was made
    }
  }
  append(run);
  try {
    if (!runs) runs.emplace();
    runs->push_back({runSegPos, run.numMembs, run.head});
  } catch (const std::bad_alloc&) {
    status = -1;
  }
  return status;
}

SingularityList::RunMark SingularityList::runMark() const {
  TARVO_ASSERT(!inRun);
  return RunMark{tail, runs ? runs->size() : 0};
}

void SingularityList::dropRunsAfter(const RunMark& mark) {
  TARVO_ASSERT(!inRun);
  (void)cutAfter(mark.tail);
  if (runs)
    runs->erase(runs->begin() + (std::ptrdiff_t)mark.numRuns, runs->end());
}

int SingularityList::takeRuns(SingularityList& other) {
  TARVO_ASSERT(!inRun && !other.inRun);
  takeAll(other);
  if (!other.runs) return 0;
  int status = 0;
  try {
    if (!runs) {
      runs = std::move(other.runs);
    } else {
      for (const RunStart& run : *other.runs) runs->push_back(run);
    }
  } catch (const std::bad_alloc&) {
    status = -1;
  }
  other.runs.reset();
  return status;
}

namespace {

// Runs a range of a join holds at least, when there are enough of them.
constexpr int64_t RUNS_PER_RANGE = 16384;

}  // namespace

struct SingularityList::LinkedRange {
  Node* head = nullptr;  // first record; NULL when the range has none
  Node* tail = nullptr;  // last record
  int32_t numMembs = 0;  // records of the range
  std::vector<Node*> stretchStarts;  // of the range, in list order
  bool failed = false;               // stretchStarts could not grow
};

void SingularityList::finish() {
  TARVO_ASSERT(!inRun);
  if (!runs) return;  // no record was made
  sortRuns(*runs);
  const int32_t numRecords = numMembs;
  clearLinks();
  stretchStarts.clear();
  std::deque<RunStart>* all = &*runs;
  LinkedRange linked;
  mergeRange(&all, 1, 0, INT32_MAX, linked);
  appendRanges(&linked, 1);
  // Every record belongs to a run.
  TARVO_ASSERT(numMembs == numRecords);
  const size_t numRuns = runs->size();
  runs.reset();
  // The run starts lie in small pieces among the records' blocks, on the
  // threads that made them, where the allocator would keep them to the end.
  returnFreedPagesOf((int64_t)numRuns);
}

void SingularityList::sortRuns(std::deque<RunStart>& runs) {
  std::sort(runs.begin(), runs.end(), [](const RunStart& a, const RunStart& b) {
    return a.segPos < b.segPos;
  });
}

// Links the ranges one after another, with their stretches.
void SingularityList::appendRanges(LinkedRange* ranges, size_t numRanges) {
  bool stretchesKnown = true;
  for (size_t k = 0; k < numRanges; ++k) {
    const LinkedRange& r = ranges[k];
    if (r.head == nullptr) continue;
    Span span;
    span.head = r.head;
    span.tail = r.tail;
    span.numMembs = r.numMembs;
    append(span);
    stretchesKnown = stretchesKnown && !r.failed;
    if (stretchesKnown) {
      try {
        stretchStarts.insert(stretchStarts.end(), r.stretchStarts.begin(),
                             r.stretchStarts.end());
      } catch (const std::bad_alloc&) {
        stretchesKnown = false;
      }
    }
  }
  if (!stretchesKnown) stretchStarts.clear();  // the report walks instead
}

// Merges the runs of segments fromSeg..toSeg-1 from the sorted stores and
// links them in that order.
void SingularityList::mergeRange(std::deque<RunStart>* const* sorted,
                                 int numSorted, int32_t fromSeg, int32_t toSeg,
                                 LinkedRange& out) {
  typedef std::deque<RunStart>::const_iterator It;
  auto bySeg = [](const RunStart& r, int32_t seg) { return r.segPos < seg; };
  std::vector<It> at((size_t)numSorted), end((size_t)numSorted);
  for (int k = 0; k < numSorted; ++k) {
    const std::deque<RunStart>& d = *sorted[k];
    at[(size_t)k] = std::lower_bound(d.begin(), d.end(), fromSeg, bySeg);
    end[(size_t)k] = std::lower_bound(at[(size_t)k], d.end(), toSeg, bySeg);
  }
  int64_t nextStretch = 0;
  for (;;) {
    // The run of the least segment among the stores' next ones.
    int best = -1;
    for (int k = 0; k < numSorted; ++k)
      if (at[(size_t)k] != end[(size_t)k] &&
          (best < 0 || at[(size_t)k]->segPos < at[(size_t)best]->segPos))
        best = k;
    if (best < 0) break;
    const RunStart& run = *at[(size_t)best]++;
    if (out.numMembs >= nextStretch && !out.failed) {
      nextStretch = (int64_t)out.numMembs + STRETCH_RECORDS;
      try {
        out.stretchStarts.push_back(run.head);
      } catch (const std::bad_alloc&) {
        out.failed = true;
      }
    }
    if (out.tail == nullptr)
      out.head = run.head;
    else
      out.tail->next = run.head;
    Node* last = run.head;
    for (int32_t i = 1; i < run.numMembs; ++i) last = last->next;
    out.tail = last;
    out.numMembs += run.numMembs;
  }
  if (out.tail != nullptr) out.tail->next = nullptr;
}

int SingularityList::joinRuns(SingularityList* const* stores, int numStores,
                              int numThreads, WorkPool* pool) {
  TARVO_ASSERT(!inRun && !runs);
  // Every record and block first, so that the list owns them whatever
  // happens next.
  std::vector<std::deque<RunStart>> sorted;
  std::vector<std::deque<RunStart>*> nonEmpty;
  std::vector<LinkedRange> ranges;
  try {
    sorted.resize((size_t)numStores);
  } catch (const std::bad_alloc&) {
    for (int t = 0; t < numStores; ++t) takeAll(*stores[t]);
    return -1;
  }
  int32_t numSegs = 0;  // above every run's segment
  for (int t = 0; t < numStores; ++t) {
    SingularityList& store = *stores[t];
    TARVO_ASSERT(!store.inRun);
    takeAll(store);
    if (store.runs) sorted[(size_t)t] = std::move(*store.runs);
    store.runs.reset();
  }
  const int32_t numRecords = numMembs;
  clearLinks();
  stretchStarts.clear();
  try {
    for (std::deque<RunStart>& d : sorted)
      if (!d.empty()) nonEmpty.push_back(&d);
    if (runPieces(pool, numThreads, (int64_t)nonEmpty.size(),
                  [&](int, int64_t k) {
                    sortRuns(*nonEmpty[(size_t)k]);
                    return 0;
                  }) != 0)
      return -1;
    int64_t numRuns = 0;
    for (const std::deque<RunStart>* d : nonEmpty) {
      numSegs = std::max(numSegs, d->back().segPos + 1);
      numRuns += (int64_t)d->size();
    }
    // Ranges of about equal numbers of segments, several per thread; a
    // small join keeps to one, on this thread.
    const int32_t numRanges =
        numSegs == 0
            ? 0
            : (int32_t)std::min<int64_t>({numSegs, (int64_t)numThreads * 8,
                                          1 + numRuns / RUNS_PER_RANGE});
    ranges.resize((size_t)numRanges);
    if (runPieces(pool, numThreads, numRanges, [&](int, int64_t p) {
          int32_t from = (int32_t)((int64_t)numSegs * p / numRanges);
          int32_t to = (int32_t)((int64_t)numSegs * (p + 1) / numRanges);
          mergeRange(nonEmpty.data(), (int)nonEmpty.size(), from, to,
                     ranges[(size_t)p]);
          return 0;
        }) != 0)
      return -1;
  } catch (const std::bad_alloc&) {
    return -1;
  }
  appendRanges(ranges.data(), ranges.size());
  // Every record belongs to a run.
  TARVO_ASSERT(numMembs == numRecords);
  size_t numRuns = 0;
  for (const std::deque<RunStart>& d : sorted) numRuns += d.size();
  sorted.clear();
  sorted.shrink_to_fit();
  returnFreedPagesOf((int64_t)numRuns);
  return 0;
}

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
        // Ignored on purpose: both positions are inside.
        (void)it.swapMembs(following);
        exchanged = true;
      }
    }
  } while (exchanged);
}

int SingularityList::report() {
  if (numMembs == 0) {
    printf("\nNo singularity found in segment incidences.\n");
    return ferror(stdout) ? -1 : 0;
  }
  printf("\nSingularities found in segment incidences (%d):\n", numMembs);
  // Lines are put together by hand: formatting them is most of the report's
  // time when there are millions.
  char line[Singularity::MAX_LINE_LEN + 1];
  LkIter<Singularity> it(*this);
  while (it.next() == 0) {
    // Records sit in memory in the order of their making, not in list
    // order: fetch the next one while this one is formatted.
    if (it.memb->next != nullptr) __builtin_prefetch(it.memb->next);
    char* end = it.item().writeText(line);
    *end++ = '\n';
    size_t len = (size_t)(end - line);
    if (fwrite(line, 1, len, stdout) != len) return -1;
  }
  return 0;
}

void SingularityList::keepKinds(KindSet kinds) {
  if (kinds == ALL_KINDS) return;
  stretchStarts.clear();  // some of them go
  typedef LkList<Singularity>::Node Node;
  Node* last = nullptr;
  int32_t count = 0;
  for (Node* node = head; node != nullptr; node = node->next) {
    if ((kindBit(node->memb.recordKind()) & kinds) == 0) continue;
    if (last)
      last->next = node;
    else
      head = node;
    last = node;
    ++count;
  }
  if (last)
    last->next = nullptr;
  else
    head = nullptr;
  tail = last;
  numMembs = count;
}
