// The segments of a run in reading order, with the input line of each
// (readers/SegTextReader.h fills it from segment text, the other readers
// from their sources).
#ifndef CROSSLINT_SEGLIST_H
#define CROSSLINT_SEGLIST_H

#include "ArList.h"
#include "model/Seg.h"
#include "model/SegLines.h"
#include "model/Status.h"

// The segments in file order, with the first ten marked for removal.
class SegList : public ArList<Seg> {
 public:
  static constexpr int MAX_MARKED = 10;  // capacity of marked

  short numMarked = 0;           // used entries of marked
  Seg* marked[MAX_MARKED] = {};  // members with mark 4, in file order
  SegLineTable lines;            // input line of each member, by position

  // Appends s and records it when it asks for removal; -1 when the list
  // cannot grow.
  int add(const Seg& s);
  // Records a member that was put in place by other means than add, in
  // list order, when it asks for removal.
  void noteAdded(Seg* m) {
    if (m->mark() == Seg::REMOVAL_MARK && numMarked < MAX_MARKED)
      marked[numMarked++] = m;
  }
};

#endif  // CROSSLINT_SEGLIST_H
