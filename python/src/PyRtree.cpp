/*
 * Keeps rectangles of doubles in numbered slots and gives the Tarvo tree one record per slot,
 * whose box the tree reads back through the record handler. A change checks the id, fills or looks
 * up the slot, calls the tree and then updates the cover; when adding to the tree fails, the slots
 * just taken are released. Searches take candidates from the tree, decide on the stored doubles
 * and translate slots back to ids. All of this state sits behind one mutex, shared by lookups and
 * held alone by whatever may write, including the lazy recomputation of the cover.
 */
#include "PyRtree.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <queue>
#include <string>

#include "BoxDistance.h"

#ifndef TARVO_PY_HAVE_LOAD_RECORDS
// At 0, loadIntoTree inserts the records one by one and the thread count has no effect.
#define TARVO_PY_HAVE_LOAD_RECORDS 0
#endif
#ifndef TARVO_PY_HAVE_NEAREST
// At 0, nearest still checks its arguments and then throws std::logic_error.
#define TARVO_PY_HAVE_NEAREST 0
#endif

namespace tarvopy {

namespace {

// The tree counts its records in 32 bits.
const int64_t kMaxRecords = INT32_MAX;

// Answers the tree's questions about a record from the object's storage.
class SlotRh : public Rh {
 public:
  // Holds the vector's address rather than that of its elements, so the handler still finds the
  // boxes after the storage has grown and moved.
  explicit SlotRh(const std::vector<Box>* boxes) : boxes(boxes) {}
  XyRange recRng() override {
    const Box& b = (*boxes)[(size_t)id.word];
    return XyRange(b.llx, b.lly, b.urx, b.ury);
  }

 private:
  const std::vector<Box>* boxes;
};

// Closed bounds: boxes that share just an edge or a corner meet, as x ranges 0..1 and 1..2 do at x
// = 1.
bool meets(const Box& a, const Box& b) {
  return a.llx <= b.urx && b.llx <= a.urx && a.lly <= b.ury && b.lly <= a.ury;
}

RecId slotRecId(int64_t slot) {
  RecId r;
  r.word = (intptr_t)slot;
  return r;
}

std::string duplicateText(int64_t id, bool isRepeated) {
  return "id " + std::to_string(id) +
         (isRepeated ? " appears more than once" : " is already stored");
}

}  // namespace

// NaN must be ruled out first: comparisons with it are false, so a NaN box would pass both order
// tests below. These tests also apply to infinite ranges, so llx = inf with urx = 5 is refused.
const char* boxFault(const Box& b, bool allowInfinite) {
  const double v[4] = {b.llx, b.lly, b.urx, b.ury};
  for (double c : v)
    if (std::isnan(c)) return "has a NaN coordinate";
  if (!allowInfinite)
    for (double c : v)
      if (std::isinf(c)) return "has an infinite coordinate";
  if (b.llx > b.urx) return "has llx > urx";
  if (b.lly > b.ury) return "has lly > ury";
  return NULL;
}

DuplicateId::DuplicateId(int64_t id, bool isRepeated)
    : std::invalid_argument(duplicateText(id, isRepeated)), id(id) {}

PyRtree::PyRtree() {
  tree.setUfRep();
  if (tree.rep == NULL) throw std::bad_alloc();
  tree.rhPrototype = new SlotRh(&boxes);
}

void PyRtree::checkRoom(int64_t n) const {
  // Subtracting from the limit keeps the test from overflowing for a huge n. With 2147483640
  // records stored, 7 more fit and n = 8 throws.
  if (n > kMaxRecords - (int64_t)slotOf.size())
    throw std::length_error("a tree holds at most " +
                            std::to_string(kMaxRecords) + " records");
}

// Room for n slots, grown geometrically. The free list gets room for every
// slot, so that releasing a slot never allocates.
void PyRtree::reserveSlots(size_t n) {
  if (n <= boxes.capacity() && n <= slotIds.capacity() &&
      n <= freeSlots.capacity())
    return;
  // Doubling spares single inserts a reallocation each time, while a large load gets its exact
  // need: from capacity 100, n = 101 gives 200 and n = 500 gives 500.
  size_t cap = std::max(n, 2 * boxes.capacity());
  boxes.reserve(cap);
  slotIds.reserve(cap);
  freeSlots.reserve(cap);
}

// Records id and box in a slot; changes nothing when it throws.
int64_t PyRtree::takeSlot(int64_t id, const Box& box) {
  // The caller has made sure that id is new; for a stored id, emplace would hand back the existing
  // entry and the code below would redirect it to another slot.
  auto placed = slotOf.emplace(id, 0);
  int64_t slot;
  if (!freeSlots.empty()) {
    slot = freeSlots.back();
    freeSlots.pop_back();
  } else {
    try {
      // Reserving first means the two push_backs below cannot throw, so the map entry is all there
      // is to undo.
      reserveSlots(boxes.size() + 1);
    } catch (...) {
      slotOf.erase(placed.first);
      throw;
    }
    slot = (int64_t)boxes.size();
    boxes.push_back(box);
    slotIds.push_back(id);
  }
  boxes[(size_t)slot] = box;
  slotIds[(size_t)slot] = id;
  placed.first->second = slot;
  return slot;
}

void PyRtree::releaseSlot(int64_t slot) {
  // The id is read from the slot, so this must run before the slot is reused. The old box stays in
  // place, unreachable through slotOf, until takeSlot overwrites it.
  slotOf.erase(slotIds[(size_t)slot]);
  freeSlots.push_back(slot);
}

// Called after b is stored: the first record of an empty tree starts the
// cover; a stale cover waits for its recomputation.
void PyRtree::growCover(const Box& b) {
  if (slotOf.size() == 1) {
    cover = b;
    isCoverStale = false;
  }
  if (isCoverStale) return;
  cover.llx = std::min(cover.llx, b.llx);
  cover.lly = std::min(cover.lly, b.lly);
  cover.urx = std::max(cover.urx, b.urx);
  cover.ury = std::max(cover.ury, b.ury);
}

void PyRtree::insert(int64_t id, const Box& box) {
  std::unique_lock<std::shared_mutex> lock(mutex);
  if (slotOf.count(id)) throw DuplicateId(id, false);
  checkRoom(1);
  int64_t slot = takeSlot(id, box);
  RecId recId = slotRecId(slot);
  // The slot is filled before this call because the tree learns the record's rectangle from boxes,
  // through the handler.
  if (tree.insertRecord(recId) != 0) {
    releaseSlot(slot);
    throw std::bad_alloc();
  }
  growCover(box);
}

bool PyRtree::remove(int64_t id) {
  std::unique_lock<std::shared_mutex> lock(mutex);
  auto it = slotOf.find(id);
  if (it == slotOf.end()) return false;
  int64_t slot = it->second;
  RecId recId = slotRecId(slot);
  // The tree goes first, while the slot still holds the box that the handler reports. If it fails,
  // the storage and the map are unchanged.
  if (tree.deleteRecord(recId) != 0) throw std::bad_alloc();
  const Box& b = boxes[(size_t)slot];
  // A box that touches a side of the cover may be the one that set it, so the cover can shrink.
  // With a cover of 0..10 both ways, removing 2..5 both ways changes nothing, but removing 0..5
  // marks it stale.
  if (b.llx == cover.llx || b.lly == cover.lly || b.urx == cover.urx ||
      b.ury == cover.ury)
    isCoverStale = true;
  releaseSlot(slot);
  return true;
}

void PyRtree::load(const int64_t* ids, const Box* newBoxes, int64_t n,
                   int numThreads) {
  // The row checks and the search for repeated ids need only the arguments, so they run before the
  // lock is taken and hold up no other thread.
  for (int64_t i = 0; i < n; i++) {
    const char* fault = boxFault(newBoxes[i], false);
    if (fault != NULL)
      throw std::invalid_argument("boxes row " + std::to_string(i) + " " +
                                  fault);
  }
  std::vector<int64_t> sorted(ids, ids + n);
  std::sort(sorted.begin(), sorted.end());
  auto repeated = std::adjacent_find(sorted.begin(), sorted.end());
  if (repeated != sorted.end()) throw DuplicateId(*repeated, true);

  std::unique_lock<std::shared_mutex> lock(mutex);
  for (int64_t i = 0; i < n; i++)
    if (slotOf.count(ids[i])) throw DuplicateId(ids[i], false);
  checkRoom(n);
  std::vector<RecId> recIds;
  recIds.reserve((size_t)n);
  slotOf.reserve(slotOf.size() + (size_t)n);
  reserveSlots(boxes.size() + (size_t)n);
  // recIds has its room already, so only takeSlot can throw here, and recIds then lists exactly
  // the slots to give back.
  try {
    for (int64_t i = 0; i < n; i++)
      recIds.push_back(slotRecId(takeSlot(ids[i], newBoxes[i])));
  } catch (...) {
    for (RecId& r : recIds) releaseSlot(r.word);
    throw;
  }
  loadIntoTree(recIds, numThreads);
  // Equal counts mean the tree was empty before. growCover restarts the cover only at a size of 1,
  // which a load of several records has already passed, so the restart is done here.
  if (n > 0 && slotOf.size() == (size_t)n) {
    cover = newBoxes[0];
    isCoverStale = false;
  }
  for (int64_t i = 0; i < n; i++) growCover(newBoxes[i]);
}

// Hands the records of new slots to the tree; on failure takes them out of
// the tree and the storage again.
void PyRtree::loadIntoTree(std::vector<RecId>& recIds, int numThreads) {
  int32_t numBefore = tree.numRecords;
  int32_t n = (int32_t)recIds.size();
  int status = 0;
#if TARVO_PY_HAVE_LOAD_RECORDS
  status = tree.loadRecords(recIds.data(), n, numThreads);
#else
  (void)numThreads;
  for (int32_t i = 0; i < n && status == 0; i++)
    status = tree.insertRecord(recIds[(size_t)i]);
#endif
  if (status == 0) return;
  // An unchanged count means that the tree kept none of the new records. The slots are released
  // only afterwards, since the handler may need their boxes during the deletes.
  if (tree.numRecords != numBefore)
    for (RecId& r : recIds) tree.deleteRecord(r);  // -1 for those not placed
  for (RecId& r : recIds) releaseSlot(r.word);
  throw std::bad_alloc();
}

std::vector<int64_t> PyRtree::search(const Box& range) {
  std::shared_lock<std::shared_mutex> lock(mutex);
  std::vector<int64_t> found;
  if (slotOf.empty()) return found;
  Searcher s(tree);
  if (s.rep == NULL) throw std::bad_alloc();
  XyRange r(range.llx, range.lly, range.urx, range.ury);
  s.setRange(r);
  s.setPreStart();
  while (s.nextStep() == 0) {
    size_t slot = (size_t)s.cur.id.word;
    // A box from 0.2 to 0.8 is indexed as 0 to 1, so a range starting at 0.9 can get it as a
    // candidate; the test on the doubles drops it.
    if (meets(boxes[slot], range)) found.push_back(slotIds[slot]);
  }
  return found;
}

std::vector<int64_t> PyRtree::nearest(double x, double y, int64_t k) {
  if (!std::isfinite(x) || !std::isfinite(y))
    throw std::invalid_argument("the point must have finite coordinates");
  if (k < 0) throw std::invalid_argument("k must not be negative");
#if TARVO_PY_HAVE_NEAREST
  std::shared_lock<std::shared_mutex> lock(mutex);
  std::vector<int64_t> found;
  // The smaller k lets the heap count as full once every record is in it. The return at 0 also
  // covers an empty tree and keeps best.top() from being called on an empty heap.
  k = std::min(k, (int64_t)slotOf.size());
  if (k == 0) return found;
  Searcher s(tree);
  if (s.rep == NULL) throw std::bad_alloc();
  XyPoint p(x, y);
  s.setNearest(p);
  s.setPreStart();

  struct Candidate {
    SqDist dist;
    int64_t id;
  };
  // Orders by distance, then id; the heap's top is the worst of the best k.
  auto isCloser = [](const Candidate& a, const Candidate& b) {
    int c = a.dist.compare(b.dist);
    return c != 0 ? c < 0 : a.id < b.id;
  };
  std::priority_queue<Candidate, std::vector<Candidate>, decltype(isCloser)>
      best(isCloser);
  // The tree delivers in rising distance to the stored integer rectangles,
  // which contain the exact ones: once that distance passes the k-th best
  // exact distance, no later record can enter.
  int status;
  while ((status = s.nextStep()) == 0) {
    const Box& b = boxes[(size_t)s.cur.id.word];
    if ((int64_t)best.size() == k) {
      XyRangeI ri = XyRange(b.llx, b.lly, b.urx, b.ury).rngI();
      SqDist lower(x, y, ri.llX, ri.llY, ri.urX, ri.urY);
      // Stops only when strictly farther: a record at the same distance as the k-th best can still
      // replace it by a smaller id.
      if (lower.compare(best.top().dist) > 0) break;
    }
    Candidate c{SqDist(x, y, b.llx, b.lly, b.urx, b.ury),
                slotIds[(size_t)s.cur.id.word]};
    if ((int64_t)best.size() < k) {
      best.push(c);
    } else if (isCloser(c, best.top())) {
      best.pop();
      best.push(c);
    }
  }
  if (status == -2) throw std::bad_alloc();
  found.resize(best.size());
  // The heap gives up its worst entry first, so filling from the back leaves the nearest record at
  // index 0.
  for (size_t i = found.size(); i-- > 0; best.pop()) found[i] = best.top().id;
  return found;
#else
  throw std::logic_error("nearest search is not available in this build");
#endif
}

int64_t PyRtree::size() {
  std::shared_lock<std::shared_mutex> lock(mutex);
  return (int64_t)slotOf.size();
}

bool PyRtree::contains(int64_t id) {
  std::shared_lock<std::shared_mutex> lock(mutex);
  return slotOf.count(id) != 0;
}

bool PyRtree::bounds(Box& result) {
  // Takes the lock alone although it only answers a question, because a stale cover is rewritten
  // here.
  std::unique_lock<std::shared_mutex> lock(mutex);
  if (slotOf.empty()) return false;
  if (isCoverStale) {
    bool isFirst = true;
    for (const auto& entry : slotOf) {
      const Box& b = boxes[(size_t)entry.second];
      if (isFirst) {
        cover = b;
        isFirst = false;
      } else {
        cover.llx = std::min(cover.llx, b.llx);
        cover.lly = std::min(cover.lly, b.lly);
        cover.urx = std::max(cover.urx, b.urx);
        cover.ury = std::max(cover.ury, b.ury);
      }
    }
    isCoverStale = false;
  }
  result = cover;
  return true;
}

bool PyRtree::hasBulkLoad() { return TARVO_PY_HAVE_LOAD_RECORDS != 0; }
bool PyRtree::hasNearest() { return TARVO_PY_HAVE_NEAREST != 0; }

}  // namespace tarvopy
