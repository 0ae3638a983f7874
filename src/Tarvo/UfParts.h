// The library's own threads: parts of one operation shared out to a few
// threads, ended before the operation returns.
#ifndef TARVO_UFPARTS_H
#define TARVO_UFPARTS_H

#include <atomic>
#include <cstdint>
#include <thread>

#include "Tarvo.h"

// The lender (Tarvo.h) of the operation that runs on this thread, set for
// its duration by a ScopedLender; NULL when it has none.
inline ThreadLender*& currentLender() {
  static thread_local ThreadLender* lender = NULL;
  return lender;
}
struct ScopedLender {
  ThreadLender* saved;
  explicit ScopedLender(ThreadLender* lender) : saved(currentLender()) {
    currentLender() = lender;
  }
  ~ScopedLender() { currentLender() = saved; }
};

// Upper bound of the threads one operation uses.
const int kMaxThreads = 64;

// Runs work(part) for every part in [0, numParts) on up to numThreads
// threads, the calling thread included: the current lender's, else threads
// of its own. A thread that cannot be started leaves its share to the
// others.
template <class Work>
void runParts(int numThreads, int32_t numParts, const Work& work) {
  if (numThreads > numParts) numThreads = (int)numParts;
  if (numThreads > kMaxThreads) numThreads = kMaxThreads;
  if (numThreads <= 1) {
    for (int32_t p = 0; p < numParts; p++) work(p);
    return;
  }
  std::atomic<int32_t> next(0);
  auto worker = [&]() {
    for (int32_t p; (p = next.fetch_add(1)) < numParts;) work(p);
  };
  if (ThreadLender* lender = currentLender()) {
    typedef decltype(worker) Worker;
    lender->run(
        numThreads, [](void* w, int) { (*static_cast<Worker*>(w))(); },
        &worker);
    return;
  }
  std::thread threads[kMaxThreads];
  int numStarted = 0;
  for (int t = 1; t < numThreads; t++) {
    try {
      threads[numStarted] = std::thread(worker);
      numStarted++;
    } catch (...) {
      break;
    }
  }
  worker();
  for (int t = 0; t < numStarted; t++) threads[t].join();
}

#endif  // TARVO_UFPARTS_H
