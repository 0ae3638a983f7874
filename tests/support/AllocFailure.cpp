// The replaced allocation functions. Each forwards to the next definition in
// the link order (the C library's, or a sanitizer's, which then keeps
// tracking leaks and misuse), found once with dlsym. While dlsym itself
// allocates, a small static buffer serves it.
#include "AllocFailure.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

using MallocFn = void* (*)(size_t);
using CallocFn = void* (*)(size_t, size_t);
using ReallocFn = void* (*)(void*, size_t);
using FreeFn = void (*)(void*);
using PosixMemalignFn = int (*)(void**, size_t, size_t);
using AlignedAllocFn = void* (*)(size_t, size_t);

MallocFn realMalloc;
CallocFn realCalloc;
ReallocFn realRealloc;
FreeFn realFree;
PosixMemalignFn realPosixMemalign;
AlignedAllocFn realAlignedAlloc;

// Serves the allocations that dlsym makes before the real functions are
// known; never freed.
alignas(std::max_align_t) char bootBuffer[8192];
size_t bootUsed;

bool isBoot(const void* p) {
  return p >= (const void*)bootBuffer &&
         p < (const void*)(bootBuffer + sizeof bootBuffer);
}

void* bootAlloc(size_t size) {
  const size_t align = alignof(std::max_align_t);
  size_t start = (bootUsed + align - 1) / align * align;
  if (start + size > sizeof bootBuffer) return NULL;
  bootUsed = start + size;
  return bootBuffer + start;
}

bool isResolving;

void resolve() {
  if (realFree != NULL || isResolving) return;
  isResolving = true;
  realMalloc = (MallocFn)dlsym(RTLD_NEXT, "malloc");
  realCalloc = (CallocFn)dlsym(RTLD_NEXT, "calloc");
  realRealloc = (ReallocFn)dlsym(RTLD_NEXT, "realloc");
  realPosixMemalign = (PosixMemalignFn)dlsym(RTLD_NEXT, "posix_memalign");
  realAlignedAlloc = (AlignedAllocFn)dlsym(RTLD_NEXT, "aligned_alloc");
  realFree = (FreeFn)dlsym(RTLD_NEXT, "free");
  isResolving = false;
  if (realMalloc == NULL || realCalloc == NULL || realRealloc == NULL ||
      realPosixMemalign == NULL || realAlignedAlloc == NULL || realFree == NULL)
    abort();
}

// The counting of this thread: the active object, if any.
thread_local testsupport::FailingAllocations* active;
thread_local long* activeCount;
thread_local long activeFailAt;
thread_local bool* activeHasFailed;

// Counts one allocation; true when it is the one to fail. A failure sets
// errno as the C library's allocator does (thread creation relies on it).
bool failsNow() {
  if (activeCount == NULL) return false;
  long k = ++*activeCount;
  if (k != activeFailAt) return false;
  *activeHasFailed = true;
  errno = ENOMEM;
  return true;
}

void* allocate(size_t size) {
  if (failsNow()) return NULL;
  resolve();
  if (realMalloc == NULL) return bootAlloc(size);
  return realMalloc(size);
}

void release(void* p) {
  if (p == NULL || isBoot(p)) return;
  resolve();
  realFree(p);
}

void* allocateAligned(size_t align, size_t size) {
  if (failsNow()) return NULL;
  resolve();
  void* p = NULL;
  if (realPosixMemalign(&p, align, size) != 0) return NULL;
  return p;
}

// operator new's loop: NULL only when no new handler is installed; a new
// handler that throws ends it by its exception.
void* newLoop(size_t size) {
  if (size == 0) size = 1;
  for (;;) {
    void* p = allocate(size);
    if (p != NULL) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == NULL) return NULL;
    handler();
  }
}

void* newAlignedLoop(size_t size, std::align_val_t align) {
  if (size == 0) size = 1;
  size_t a = (size_t)align;
  if (a < sizeof(void*)) a = sizeof(void*);
  for (;;) {
    void* p = allocateAligned(a, size);
    if (p != NULL) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == NULL) return NULL;
    handler();
  }
}

void* newOrThrow(size_t size) {
  void* p = newLoop(size);
  if (p == NULL) throw std::bad_alloc();
  return p;
}

void* newAlignedOrThrow(size_t size, std::align_val_t align) {
  void* p = newAlignedLoop(size, align);
  if (p == NULL) throw std::bad_alloc();
  return p;
}

// The nothrow forms: a handler's exception ends in NULL, and the failure
// itself throws nothing (which would allocate the exception).
void* newOrNull(size_t size) noexcept {
  try {
    return newLoop(size);
  } catch (const std::bad_alloc&) {
    return NULL;
  }
}

void* newAlignedOrNull(size_t size, std::align_val_t align) noexcept {
  try {
    return newAlignedLoop(size, align);
  } catch (const std::bad_alloc&) {
    return NULL;
  }
}

}  // namespace

namespace testsupport {

FailingAllocations::FailingAllocations(long failAt)
    : failAt_(failAt), count_(0), hasFailed_(false), outer_(active) {
  active = this;
  activeCount = &count_;
  activeFailAt = failAt_;
  activeHasFailed = &hasFailed_;
}

FailingAllocations::~FailingAllocations() {
  active = outer_;
  if (outer_ != NULL) {
    activeCount = &outer_->count_;
    activeFailAt = outer_->failAt_;
    activeHasFailed = &outer_->hasFailed_;
  } else {
    activeCount = NULL;
    activeFailAt = 0;
    activeHasFailed = NULL;
  }
}

long FailingAllocations::count() const { return count_; }
bool FailingAllocations::hasFailed() const { return hasFailed_; }

}  // namespace testsupport

// ---------------------------------------------------------------------------
// The malloc family.

extern "C" {

void* malloc(size_t size) noexcept { return allocate(size); }

void free(void* p) noexcept { release(p); }

void* calloc(size_t num, size_t size) noexcept {
  if (failsNow()) return NULL;
  resolve();
  if (realCalloc == NULL) {
    if (size != 0 && num > SIZE_MAX / size) return NULL;
    return bootAlloc(num * size);  // static storage: already zero
  }
  return realCalloc(num, size);
}

void* realloc(void* p, size_t size) noexcept {
  if (isBoot(p)) {
    // Moves out of the boot buffer; the old size is unknown, but never
    // more than what is left of the buffer after p.
    void* q = allocate(size);
    if (q == NULL) return NULL;
    size_t room = (size_t)(bootBuffer + sizeof bootBuffer - (char*)p);
    size_t k = size < room ? size : room;
    for (size_t i = 0; i < k; i++) ((char*)q)[i] = ((char*)p)[i];
    return q;
  }
  if (size != 0 && failsNow()) return NULL;
  resolve();
  return realRealloc(p, size);
}

int posix_memalign(void** out, size_t align, size_t size) noexcept {
  if (failsNow()) return ENOMEM;
  resolve();
  return realPosixMemalign(out, align, size);
}

void* aligned_alloc(size_t align, size_t size) noexcept {
  if (failsNow()) return NULL;
  resolve();
  return realAlignedAlloc(align, size);
}

}  // extern "C"

// ---------------------------------------------------------------------------
// operator new and delete, every form.

void* operator new(size_t size) { return newOrThrow(size); }
void* operator new[](size_t size) { return newOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return newOrNull(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return newOrNull(size);
}
void* operator new(size_t size, std::align_val_t align) {
  return newAlignedOrThrow(size, align);
}
void* operator new[](size_t size, std::align_val_t align) {
  return newAlignedOrThrow(size, align);
}
void* operator new(size_t size, std::align_val_t align,
                   const std::nothrow_t&) noexcept {
  return newAlignedOrNull(size, align);
}
void* operator new[](size_t size, std::align_val_t align,
                     const std::nothrow_t&) noexcept {
  return newAlignedOrNull(size, align);
}

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
  release(p);
}
void operator delete(void* p, std::align_val_t,
                     const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete[](void* p, std::align_val_t,
                       const std::nothrow_t&) noexcept {
  release(p);
}
