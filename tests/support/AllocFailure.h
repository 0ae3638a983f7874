// Allocation failures on purpose: while a FailingAllocations object lives,
// every allocation through operator new or the malloc family is counted, and
// the one numbered failAt fails (NULL, or std::bad_alloc from a throwing
// operator new).
#ifndef TARVO_TESTS_ALLOCFAILURE_H
#define TARVO_TESTS_ALLOCFAILURE_H

namespace testsupport {

// While alive, counts allocations and makes the one numbered failAt (1-based,
// counted from construction) fail; failAt 0 never fails.
class FailingAllocations {
 public:
  explicit FailingAllocations(long failAt);
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
  long count() const;      // allocations seen so far
  bool hasFailed() const;  // the armed allocation was reached and failed
};

}  // namespace testsupport

#endif  // TARVO_TESTS_ALLOCFAILURE_H
