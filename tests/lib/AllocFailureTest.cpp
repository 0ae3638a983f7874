// The failing allocator itself: what the sweeps over the library rely on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "AllocFailure.h"

namespace {

using testsupport::FailingAllocations;

// Hides a pointer from the optimizer, which may otherwise drop an
// allocation whose result is only compared or freed.
template <class T>
T* escape(T* p) {
  // The assembly is empty and emits no instruction, but it takes the pointer as input and clobbers
  // memory, so the compiler must produce the pointer and assume its target is used.
  asm volatile("" : : "g"(p) : "memory");
  return p;
}

TEST(FailingAllocations, FailsExactlyTheArmedAllocation) {
  // Armed with 3, the counter lets malloc and calloc pass and fails the next call. The one after
  // it succeeds again, so arming fails a single allocation.
  FailingAllocations fa(3);
  void* a = escape(malloc(8));
  void* b = escape(calloc(2, 8));
  EXPECT_FALSE(fa.hasFailed());
  void* c = escape(malloc(8));  // the third
  void* d = escape(malloc(8));
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(c, nullptr);
  EXPECT_NE(d, nullptr);
  EXPECT_TRUE(fa.hasFailed());
  // The failed call is counted like the others: two before it, itself and one after make 4.
  EXPECT_EQ(fa.count(), 4);
  free(a);
  free(b);
  free(d);
}

TEST(FailingAllocations, EveryFormFailsItsOwnWay) {
  struct {
    const char* name;
    bool (*failsCleanly)();  // allocates once, armed to fail
  } cases[] = {
      {"malloc", [] { return escape(malloc(16)) == nullptr; }},
      {"calloc", [] { return escape(calloc(4, 4)) == nullptr; }},
      {"realloc",
       [] {
         // Static, so it starts as null, and realloc of a null pointer acts as malloc. No older
         // block can leak when the call fails.
         static char* kept;
         return escape(realloc(kept, 16)) == nullptr;
       }},
      {"posix_memalign",
       [] {
         void* p = nullptr;
         // This form reports failure through its return value, so the result is tested for nonzero
         // and the pointer must still be null.
         return posix_memalign(&p, 64, 16) != 0 && p == nullptr;
       }},
      {"aligned_alloc",
       [] { return escape(aligned_alloc(64, 64)) == nullptr; }},
      {"new",
       [] {
         try {
           delete escape(new int(1));
         } catch (const std::bad_alloc&) {
           return true;
         }
         return false;
       }},
      {"new[]",
       [] {
         try {
           delete[] escape(new int[4]);
         } catch (const std::bad_alloc&) {
           return true;
         }
         return false;
       }},
      {"nothrow new",
       [] { return escape(new (std::nothrow) int(1)) == nullptr; }},
      {"aligned new",
       [] {
         // An alignment above the default makes new choose the overload that takes an alignment, a
         // separate entry point the allocator has to cover.
         struct alignas(64) Wide {
           char c[64];
         };
         try {
           delete escape(new Wide());
         } catch (const std::bad_alloc&) {
           return true;
         }
         return false;
       }},
      {"vector growth",
       [] {
         std::vector<int> v;
         try {
           v.push_back(1);
         } catch (const std::bad_alloc&) {
           // The first push_back has to allocate. When that throws, the vector must be as it was
           // before, that is, empty.
           return v.empty();
         }
         return false;
       }},
  };
  for (auto& tc : cases) {
    // Built anew for each case, so the count starts afresh and the first allocation inside the
    // lambda is the one to fail.
    FailingAllocations fa(1);
    EXPECT_TRUE(tc.failsCleanly()) << tc.name;
    EXPECT_TRUE(fa.hasFailed()) << tc.name;
    // A thrown std::bad_alloc is itself allocated, and counted.
    EXPECT_GE(fa.count(), 1) << tc.name;
    EXPECT_LE(fa.count(), 2) << tc.name;
  }
}

TEST(FailingAllocations, ZeroNeverFailsAndNestingRestoresTheOuterCount) {
  FailingAllocations outer(0);
  free(escape(malloc(1)));
  {
    FailingAllocations inner(1);
    EXPECT_EQ(escape(malloc(1)), nullptr);
    EXPECT_EQ(inner.count(), 1);
  }
  void* p = escape(malloc(1));
  EXPECT_NE(p, nullptr);
  free(p);
  // Only the allocations before and after the inner block count here. The one made while the inner
  // object was active went to its own count.
  EXPECT_EQ(outer.count(), 2);
  EXPECT_FALSE(outer.hasFailed());
}

}  // namespace
