// Replaces operator new and delete in all forms and the malloc family; each
// allocation is counted and may be made to fail, then forwarded to the C
// library's allocator (or to the sanitizer's, in sanitizer builds).
#include "AllocFailure.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define REAL(name) __interceptor_##name
#else
#define REAL(name) __libc_##name
#endif

// A sanitizer's runtime allocates before it is ready to check anything: the
// replacements are never instrumented, and count with plain atomics.
#define UNCHECKED __attribute__((no_sanitize("address", "thread", "undefined")))

extern "C" {
void* REAL(malloc)(size_t size);
void* REAL(calloc)(size_t num, size_t size);
void* REAL(realloc)(void* p, size_t size);
void REAL(free)(void* p);
void* REAL(memalign)(size_t align, size_t size);
}

namespace {

bool isCounting = false;
long numSeen = 0;
long failNumber = 0;
bool didFail = false;

// Counts one allocation; true when it is the one to fail.
UNCHECKED bool shouldFail() {
  if (!__atomic_load_n(&isCounting, __ATOMIC_ACQUIRE)) return false;
  long k = __atomic_add_fetch(&numSeen, 1, __ATOMIC_SEQ_CST);
  if (k != __atomic_load_n(&failNumber, __ATOMIC_SEQ_CST)) return false;
  __atomic_store_n(&didFail, true, __ATOMIC_SEQ_CST);
  return true;
}

UNCHECKED void* allocAligned(size_t align, size_t size) {
  if (shouldFail()) return nullptr;
  return REAL(memalign)(align, size);
}

UNCHECKED void* newOrThrow(size_t size) {
  void* p = malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

UNCHECKED void* newAlignedOrThrow(size_t size, std::align_val_t align) {
  void* p = allocAligned((size_t)align, size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace testsupport {

FailingAllocations::FailingAllocations(long failAt) {
  __atomic_store_n(&numSeen, 0, __ATOMIC_SEQ_CST);
  __atomic_store_n(&didFail, false, __ATOMIC_SEQ_CST);
  __atomic_store_n(&failNumber, failAt, __ATOMIC_SEQ_CST);
  __atomic_store_n(&isCounting, true, __ATOMIC_RELEASE);
}

FailingAllocations::~FailingAllocations() {
  __atomic_store_n(&isCounting, false, __ATOMIC_RELEASE);
}

long FailingAllocations::count() const {
  return __atomic_load_n(&numSeen, __ATOMIC_SEQ_CST);
}

bool FailingAllocations::hasFailed() const {
  return __atomic_load_n(&didFail, __ATOMIC_SEQ_CST);
}

}  // namespace testsupport

extern "C" {

UNCHECKED void* malloc(size_t size) {
  if (shouldFail()) return nullptr;
  return REAL(malloc)(size);
}

UNCHECKED void* calloc(size_t num, size_t size) {
  if (shouldFail()) return nullptr;
  return REAL(calloc)(num, size);
}

UNCHECKED void* realloc(void* p, size_t size) {
  if (shouldFail()) return nullptr;
  return REAL(realloc)(p, size);
}

UNCHECKED void free(void* p) { REAL(free)(p); }

UNCHECKED void* memalign(size_t align, size_t size) {
  return allocAligned(align, size);
}

UNCHECKED void* aligned_alloc(size_t align, size_t size) {
  return allocAligned(align, size);
}

UNCHECKED int posix_memalign(void** out, size_t align, size_t size) {
  void* p = allocAligned(align, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"

UNCHECKED void* operator new(size_t size) { return newOrThrow(size); }
UNCHECKED void* operator new[](size_t size) { return newOrThrow(size); }
UNCHECKED void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return malloc(size == 0 ? 1 : size);
}
UNCHECKED void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return malloc(size == 0 ? 1 : size);
}
UNCHECKED void* operator new(size_t size, std::align_val_t align) {
  return newAlignedOrThrow(size, align);
}
UNCHECKED void* operator new[](size_t size, std::align_val_t align) {
  return newAlignedOrThrow(size, align);
}
UNCHECKED void* operator new(size_t size, std::align_val_t align,
                             const std::nothrow_t&) noexcept {
  return allocAligned((size_t)align, size == 0 ? 1 : size);
}
UNCHECKED void* operator new[](size_t size, std::align_val_t align,
                               const std::nothrow_t&) noexcept {
  return allocAligned((size_t)align, size == 0 ? 1 : size);
}

UNCHECKED void operator delete(void* p) noexcept { free(p); }
UNCHECKED void operator delete[](void* p) noexcept { free(p); }
UNCHECKED void operator delete(void* p, size_t) noexcept { free(p); }
UNCHECKED void operator delete[](void* p, size_t) noexcept { free(p); }
UNCHECKED void operator delete(void* p, const std::nothrow_t&) noexcept {
  free(p);
}
UNCHECKED void operator delete[](void* p, const std::nothrow_t&) noexcept {
  free(p);
}
UNCHECKED void operator delete(void* p, std::align_val_t) noexcept { free(p); }
UNCHECKED void operator delete[](void* p, std::align_val_t) noexcept {
  free(p);
}
UNCHECKED void operator delete(void* p, size_t, std::align_val_t) noexcept {
  free(p);
}
UNCHECKED void operator delete[](void* p, size_t, std::align_val_t) noexcept {
  free(p);
}
UNCHECKED void operator delete(void* p, std::align_val_t,
                               const std::nothrow_t&) noexcept {
  free(p);
}
UNCHECKED void operator delete[](void* p, std::align_val_t,
                                 const std::nothrow_t&) noexcept {
  free(p);
}
