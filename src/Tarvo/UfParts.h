// The library's own threads: parts of one operation shared out to a few
// threads, ended before the operation returns.
#ifndef TARVO_UFPARTS_H
#define TARVO_UFPARTS_H

#include <atomic>
#include <cstdint>
#include <thread>

// Upper bound of the threads one operation uses.
const int kMaxThreads = 64;

// Runs work(part) for every part in [0, numParts) on up to numThreads
// threads, the calling thread included. A thread that cannot be started
// leaves its share to the others.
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
