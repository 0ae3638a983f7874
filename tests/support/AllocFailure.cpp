// Replaces operator new and delete in all forms and the malloc family; each
// allocation is counted and may be made to fail, then forwarded to the C
// library's allocator (or to the sanitizer's, in sanitizer builds).
#include "AllocFailure.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define REAL(name) __interceptor_##name
#else
#define REAL(name) __libc_##name
#endif

extern "C" {
void* REAL(malloc)(size_t size);
void* REAL(calloc)(size_t num, size_t size);
void* REAL(realloc)(void* p, size_t size);
void REAL(free)(void* p);
void* REAL(memalign)(size_t align, size_t size);
}

namespace {

std::atomic<bool> isCounting(false);
std::atomic<long> numSeen(0);
std::atomic<long> failNumber(0);
std::atomic<bool> didFail(false);

// Counts one allocation; true when it is the one to fail.
bool shouldFail() {
  if (!isCounting.load(std::memory_order_relaxed)) return false;
  long k = numSeen.fetch_add(1) + 1;
  if (k != failNumber.load()) return false;
  didFail = true;
  return true;
}

void* allocAligned(size_t align, size_t size) {
  if (shouldFail()) return nullptr;
  return REAL(memalign)(align, size);
}

void* newOrThrow(size_t size) {
  void* p = malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* newAlignedOrThrow(size_t size, std::align_val_t align) {
  void* p = allocAligned((size_t)align, size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace testsupport {

FailingAllocations::FailingAllocations(long failAt) {
  numSeen = 0;
  didFail = false;
  failNumber = failAt;
  isCounting = true;
}

FailingAllocations::~FailingAllocations() { isCounting = false; }

long FailingAllocations::count() const { return numSeen.load(); }

bool FailingAllocations::hasFailed() const { return didFail.load(); }

}  // namespace testsupport

extern "C" {

void* malloc(size_t size) {
  if (shouldFail()) return nullptr;
  return REAL(malloc)(size);
}

void* calloc(size_t num, size_t size) {
  if (shouldFail()) return nullptr;
  return REAL(calloc)(num, size);
}

void* realloc(void* p, size_t size) {
  if (shouldFail()) return nullptr;
  return REAL(realloc)(p, size);
}

void free(void* p) { REAL(free)(p); }

void* memalign(size_t align, size_t size) { return allocAligned(align, size); }

void* aligned_alloc(size_t align, size_t size) {
  return allocAligned(align, size);
}

int posix_memalign(void** out, size_t align, size_t size) {
  void* p = allocAligned(align, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"

void* operator new(size_t size) { return newOrThrow(size); }
void* operator new[](size_t size) { return newOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return malloc(size == 0 ? 1 : size);
}
void* operator new(size_t size, std::align_val_t align) {
  return newAlignedOrThrow(size, align);
}
void* operator new[](size_t size, std::align_val_t align) {
  return newAlignedOrThrow(size, align);
}
void* operator new(size_t size, std::align_val_t align,
                   const std::nothrow_t&) noexcept {
  return allocAligned((size_t)align, size == 0 ? 1 : size);
}
void* operator new[](size_t size, std::align_val_t align,
                     const std::nothrow_t&) noexcept {
  return allocAligned((size_t)align, size == 0 ? 1 : size);
}

void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete(void* p, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, std::align_val_t,
                     const std::nothrow_t&) noexcept {
  free(p);
}
void operator delete[](void* p, std::align_val_t,
                       const std::nothrow_t&) noexcept {
  free(p);
}
