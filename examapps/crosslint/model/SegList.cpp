/*
 * Appends a segment, then records the stored member if marked for removal.
 */
#include "model/SegList.h"

int SegList::add(const Seg& s) {
  if (append(s) != 0) return -1;
  noteAdded(lastMemb());
  return 0;
}
