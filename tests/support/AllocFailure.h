// A test-only allocator: linked into a test binary, it replaces operator new
// in all its forms and the malloc family, forwards every allocation to the
// allocator that would otherwise serve it, and can make one chosen
// allocation fail, so that tests can reach every out-of-memory path of the
// code under test in turn.
#ifndef TARVO_TESTS_SUPPORT_ALLOCFAILURE_H
#define TARVO_TESTS_SUPPORT_ALLOCFAILURE_H

namespace testsupport {

// While alive, counts the allocations of this thread/process and makes the
// one numbered failAt (1-based, counted from construction) fail; failAt 0
// never fails.
//
// Only the allocations of the constructing thread are counted, so that a
// count is the same from run to run. A failed malloc, calloc, realloc or
// aligned allocation returns NULL; a failed operator new throws
// std::bad_alloc (the nothrow forms return NULL). Objects do not nest: a new
// one takes over the counting until it is destroyed.
class FailingAllocations {
 public:
  explicit FailingAllocations(long failAt);
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;

  long count() const;      // allocations seen so far
  bool hasFailed() const;  // the armed allocation was reached and failed

 private:
  long failAt_;
  long count_;
  bool hasFailed_;
  FailingAllocations* outer_;  // the one active before this one
};

}  // namespace testsupport

#endif  // TARVO_TESTS_SUPPORT_ALLOCFAILURE_H
