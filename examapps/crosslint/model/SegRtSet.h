// The segment list joined to an R-tree over the segments' bounding ranges.
//
// A segment's record identifier is the address of its Seg inside the list;
// list members never move, so the identifier stays valid while the set
// exists.
#ifndef CROSSLINT_SEGRTSET_H
#define CROSSLINT_SEGRTSET_H

#include "Tarvo.h"
#include "model/RunContext.h"
#include "model/SegList.h"

// Record handler: a record's range is its segment's bounding range.
class SegRh : public Rh {
 public:
  XyRange recRng() override;
  // The segments are only read, so any number of handlers may ask them.
  Rh* copyForThread() override;
};

class SegRtSet;

// The threads of the set's run (RunContext::workers), lent to the tree's
// packing and listing.
class RunThreadLender : public ThreadLender {
 public:
  explicit RunThreadLender(SegRtSet& s) : set(s) {}
  void run(int numThreads, void (*task)(void*, int), void* data) override;

 private:
  SegRtSet& set;
};

// The segment list and the R-tree of its segments.
class SegRtSet : public SegList {
 public:
  XyRtree rtree;  // the R-tree over the segments; owns the SegRh
  // How the tree is built: false inserts the segments one by one in list
  // order; true packs them all at once with loadRecords on numThreads
  // threads. The records found in either tree are the same.
  bool packed = false;
  int numThreads = 1;
  // The run whose lines, progress and clock the reading and the building
  // use; the set's own (lines on standard output) unless one is given.
  RunContext* run = &ownRun;

  SegRtSet();
  SegRtSet(const SegRtSet&) = delete;
  SegRtSet& operator=(const SegRtSet&) = delete;

  // Inserts every segment of the filled list and removes the marked ones:
  // SUCCESS, INSERT_FAILED or STOPPED.
  int build();
  // The same for a list filled by another reader: SUCCESS, INSERT_FAILED or
  // STOPPED.
  int buildFromList();
  // Deletes the records of the marked segments from the tree: SUCCESS, or
  // INSERT_FAILED when the tree runs out of memory.
  int removeMarked();

 private:
  RunContext ownRun;
  RunThreadLender lender{*this};

  // Inserts every segment of the list with the timing line: SUCCESS,
  // INSERT_FAILED when the tree runs out of memory, or STOPPED.
  int insertAll();
  // Puts every segment of the list into the tree, one by one or packed.
  int insertOneByOne();
  int loadPacked();
};

// Ordinal of a member in the list it is stored in.
int64_t listPosition(Seg* s);

// A copy of a found segment and its identifier.
struct SegItem {
  Seg seg;   // copy of the segment record
  RecId id;  // the record's identifier: the segment's address in the list

  SegItem() : id((void*)nullptr) {}
};

// A search over the set's tree that delivers segments.
class SegSearcher : public Searcher {
 public:
  SegItem item;  // the segment delivered last

  // One step: 0 when a segment is current, -1 when the search is exhausted.
  int next();
};

#endif  // CROSSLINT_SEGRTSET_H
