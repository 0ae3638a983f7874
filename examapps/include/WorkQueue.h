// Many small pieces of work shared out to a few threads.
//
// runPieces(numThreads, numPieces, work) calls work(thread, piece) once for
// every piece in [0, numPieces): the calling thread is thread 0 and
// numThreads - 1 threads are started beside it; each takes the next piece
// not yet taken, so that a slow piece holds up only its own thread. Which
// thread runs which piece varies from run to run: what a piece makes must
// be kept by piece, or merged in an order that does not depend on it.
//
// Guarantees: every call of work has returned, and every started thread has
// ended, when runPieces returns; everything a piece wrote is then visible to
// the caller. Each thread number is used by one thread at a time, so state
// kept per thread number needs no lock. Nothing else is shared by the queue.
#ifndef EXAMAPPS_WORKQUEUE_H
#define EXAMAPPS_WORKQUEUE_H

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

// The number of threads a run uses when asked for `jobs`: jobs when
// positive, else the number of processors in this process's affinity mask.
inline int effectiveJobs(int jobs) {
  if (jobs > 0) return jobs;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

// What each thread of a runPieces runs: the next piece not yet taken, until
// none is left or one has failed.
template <class Work>
struct PieceLoop {
  Work& work;
  int64_t numPieces;
  std::atomic<int64_t> nextPiece{0};
  std::atomic<bool> failed{false};

  PieceLoop(Work& w, int64_t n) : work(w), numPieces(n) {}
  void operator()(int thread) {
    for (;;) {
      if (failed.load(std::memory_order_relaxed)) return;
      int64_t piece = nextPiece.fetch_add(1, std::memory_order_relaxed);
      if (piece >= numPieces) return;
      // Memory run out inside a piece fails the run like a -1: on a
      // started thread the exception would end the process.
      try {
        if (work(thread, piece) != 0) failed.store(true);
      } catch (const std::bad_alloc&) {
        failed.store(true);
      }
    }
  }
};

// Runs the pieces; work returns 0, or -1 (or throws bad_alloc) to stop the
// run (the pieces not yet taken are then left). Returns 0 when every piece ran
// and returned 0; -1 when one failed or a thread could not be started (memory
// run out: the pieces are still all taken by the threads that run, but the
// caller treats the run as failed).
template <class Work>
int runPieces(int numThreads, int64_t numPieces, Work&& work) {
  PieceLoop<Work> loop(work, numPieces);
  // A thread without a piece would only be started and ended.
  if (numThreads > numPieces) numThreads = numPieces > 0 ? (int)numPieces : 1;
  std::vector<std::thread> threads;
  bool started = true;
  try {
    threads.reserve((size_t)(numThreads > 1 ? numThreads - 1 : 0));
    for (int t = 1; t < numThreads; ++t)
      threads.emplace_back(std::ref(loop), t);
  } catch (const std::system_error&) {
    started = false;
  } catch (const std::bad_alloc&) {
    started = false;
  }
  if (!started) loop.failed.store(true);
  loop(0);
  for (std::thread& t : threads) t.join();
  return started && !loop.failed.load() ? 0 : -1;
}

// Threads kept for the runPieces of one owner (a check), so that its steps
// start threads once rather than every time. Threads are started when a
// call first needs them and end with the pool. One call at a time: a call
// made while another is under way (a piece that runs pieces) starts threads
// of its own instead.
class WorkPool {
 public:
  WorkPool() = default;
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;
  ~WorkPool() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    for (std::thread& t : threads) t.join();
  }

  // Takes the pool for one call; false when a call has it.
  bool acquire() { return !busy.exchange(true); }
  void release() { busy.store(false); }

  // Calls task(data, t) for every t in [0, numThreads): t = 0 on the
  // calling thread, the others on the pool's threads. Returns when every
  // call has returned: true, or false when not every thread could be
  // started (the calls of those that could are made all the same). task
  // must not throw.
  bool runOnThreads(int numThreads, void (*task)(void*, int), void* data) {
    int others = 0;
    bool started = true;
    if (numThreads > 1) {
      std::lock_guard<std::mutex> lock(mutex);
      try {
        while ((int)threads.size() < numThreads - 1)
          threads.emplace_back(&WorkPool::serve, this, (int)threads.size() + 1,
                               generation);
      } catch (const std::system_error&) {
        started = false;
      } catch (const std::bad_alloc&) {
        started = false;
      }
      others = std::min(numThreads - 1, (int)threads.size());
      job = task;
      jobData = data;
      jobThreads = others;
      running = others;
      ++generation;
    }
    if (others > 0) wake.notify_all();
    task(data, 0);
    if (others > 0) {
      std::unique_lock<std::mutex> lock(mutex);
      finished.wait(lock, [&] { return running == 0; });
      job = nullptr;
    }
    return started;
  }

 private:
  std::atomic<bool> busy{false};
  std::mutex mutex;  // guards everything below
  std::condition_variable wake, finished;
  std::vector<std::thread> threads;  // thread k + 1 at k
  void (*job)(void*, int) = nullptr;
  void* jobData = nullptr;
  int jobThreads = 0;       // the threads 1..jobThreads take the job
  int running = 0;          // of those, the ones not done yet
  uint64_t generation = 0;  // counts the jobs
  bool stopping = false;

  void serve(int index, uint64_t seen) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stopping || generation != seen; });
      if (stopping) return;
      seen = generation;
      if (index > jobThreads) continue;
      void (*task)(void*, int) = job;
      void* data = jobData;
      lock.unlock();
      task(data, index);
      lock.lock();
      if (--running == 0) finished.notify_all();
    }
  }
};

// runPieces on the pool's threads; on threads of its own when pool is NULL
// or taken by another call.
template <class Work>
int runPieces(WorkPool* pool, int numThreads, int64_t numPieces, Work&& work) {
  if (numThreads <= 1 || pool == nullptr || !pool->acquire())
    return runPieces(numThreads, numPieces, work);
  PieceLoop<Work> loop(work, numPieces);
  if (numThreads > numPieces) numThreads = numPieces > 0 ? (int)numPieces : 1;
  typedef PieceLoop<Work> Loop;
  bool started = pool->runOnThreads(
      numThreads, [](void* l, int t) { (*static_cast<Loop*>(l))(t); }, &loop);
  pool->release();
  return started && !loop.failed.load() ? 0 : -1;
}

#endif  // EXAMAPPS_WORKQUEUE_H
