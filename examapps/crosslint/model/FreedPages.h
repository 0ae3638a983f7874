// Giving freed memory back to the system between the phases of a large run.
#ifndef CROSSLINT_FREEDPAGES_H
#define CROSSLINT_FREEDPAGES_H

#include <exception>
#include <thread>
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

// Items (segments, runs) a phase must have freed the memory of for the
// walk to pay.
constexpr int64_t FREED_PAGES_MIN_ITEMS = 1 << 18;

// returnFreedPages after a phase that freed the memory of numItems items.
inline void returnFreedPagesOf(int64_t numItems) {
  if (numItems >= FREED_PAGES_MIN_ITEMS) returnFreedPages();
}

// returnFreedPages when wanted, on a thread of its own while the caller goes
// on, joined when this ends; in place when no thread can be started.
class FreedPagesReturn {
 public:
  explicit FreedPagesReturn(bool wanted) {
    if (!wanted) return;
    try {
      worker = std::thread(returnFreedPages);
    } catch (const std::exception&) {
      returnFreedPages();
    }
  }
  FreedPagesReturn(const FreedPagesReturn&) = delete;
  FreedPagesReturn& operator=(const FreedPagesReturn&) = delete;
  ~FreedPagesReturn() {
    if (worker.joinable()) worker.join();
  }

 private:
  std::thread worker;
};

#endif  // CROSSLINT_FREEDPAGES_H
