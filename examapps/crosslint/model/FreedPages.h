// Giving freed memory back to the system between the phases of a large run.
#ifndef CROSSLINT_FREEDPAGES_H
#define CROSSLINT_FREEDPAGES_H

#ifdef __GLIBC__
#include <malloc.h>
#endif

// Returns the whole pages of freed memory the allocator keeps: memory freed
// in small pieces, or on threads other than the one that will allocate
// next, otherwise stays with the process to its end. Worth it only after
// tens of megabytes were freed: it walks every free block.
inline void returnFreedPages() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

#endif  // CROSSLINT_FREEDPAGES_H
