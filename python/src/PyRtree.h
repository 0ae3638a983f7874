// The tree behind tarvo.RTree: rectangles of doubles kept by the object
// itself under 64-bit identifiers, indexed by a Tarvo tree that knows each
// record by its slot in that storage.
//
// The tree rounds rectangles outward to integers, so its results are
// candidates; every answer is decided again on the stored doubles, exactly.
//
// Threads: every operation locks the object itself. Searches share the lock,
// changes take it alone, and nothing here needs the interpreter, so callers
// may run any operation without holding it.
#ifndef TARVO_PYTHON_PYRTREE_H
#define TARVO_PYTHON_PYRTREE_H

#include <cstdint>
#include <shared_mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "Tarvo.h"

namespace tarvopy {

// A closed rectangle llx <= x <= urx, lly <= y <= ury.
struct Box {
  double llx, lly, urx, ury;
};

// Why a rectangle cannot be stored or searched with; NULL when it can.
// Stored rectangles are finite; search ranges may reach to infinity.
const char* boxFault(const Box& b, bool allowInfinite);

// An identifier that the tree holds already, or that a load repeats.
class DuplicateId : public std::invalid_argument {
 public:
  DuplicateId(int64_t id, bool isRepeated);
  int64_t id;
};

class PyRtree {
 public:
  // Throws std::bad_alloc when the tree cannot be set up.
  PyRtree();
  PyRtree(const PyRtree&) = delete;
  PyRtree& operator=(const PyRtree&) = delete;

  // Stores a record; DuplicateId when the id is stored already.
  void insert(int64_t id, const Box& box);
  // Removes a record; false when the id is not stored.
  bool remove(int64_t id);
  // Stores n records at once; all or none: DuplicateId for an id stored
  // already or repeated, std::invalid_argument naming the first bad row.
  // numThreads is handed to the tree's bulk loading where it has one.
  void load(const int64_t* ids, const Box* boxes, int64_t n, int numThreads);

  // The ids of the records whose rectangles meet the range (closed bounds),
  // in the tree's delivery order.
  std::vector<int64_t> search(const Box& range);
  // The k records nearest to (x, y) by exact Euclidean distance, nearest
  // first, ties by rising id. std::logic_error where the library has no
  // nearest search.
  std::vector<int64_t> nearest(double x, double y, int64_t k);

  int64_t size();
  bool contains(int64_t id);
  // The cover of all rectangles; false for an empty tree.
  bool bounds(Box& result);

  static bool hasBulkLoad();
  static bool hasNearest();

 private:
  std::shared_mutex mutex;
  XyRtree tree;
  std::vector<Box> boxes;          // by slot; read by the record handler
  std::vector<int64_t> slotIds;    // by slot
  std::vector<int64_t> freeSlots;  // slots of removed records
  std::unordered_map<int64_t, int64_t> slotOf;  // id -> slot
  Box cover{0, 0, 0, 0};     // cover of the stored boxes unless isCoverStale
  bool isCoverStale = true;  // recomputed when asked for

  void checkRoom(int64_t n) const;
  void reserveSlots(size_t n);
  int64_t takeSlot(int64_t id, const Box& box);
  void releaseSlot(int64_t slot);
  void growCover(const Box& box);
  void loadIntoTree(std::vector<RecId>& recIds, int numThreads);
};

}  // namespace tarvopy

#endif  // TARVO_PYTHON_PYRTREE_H
