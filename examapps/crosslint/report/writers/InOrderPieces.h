// Output made in pieces on a run's threads and written in order by the
// calling thread while the later pieces are still being made.
//
// makeAndWriteInOrder(pool, numThreads, numPieces, numSlots, take, make,
// write): piece p is made into slot p % numSlots by make(p, slot, thread) on
// any thread, and written by write(p, slot, made) on the calling thread, in
// the order of the pieces. A piece is only taken once the piece that last
// used its slot has been written, so that at most numSlots pieces are held
// at any time: the memory of an output is that of its slots, whatever its
// length. take(p, slot) is called for every piece in piece order, one call
// at a time, as the piece is taken: it may find where the piece starts,
// from where the one before ended.
//
// make returns true, or false when it could not make the piece (memory ran
// out); write is then told (made false) and makes the piece itself. The
// calling thread makes pieces too while the next one to write is not made
// yet, so that on two threads both make. write returns 0, or -1 to stop:
// no more pieces are made or written. An exception of write (bad_alloc)
// stops the threads likewise and is thrown again once every one of them
// has returned. take must not throw; make may only throw bad_alloc,
// which counts as false.
//
// The threads are the pool's; without a pool, with the pool taken by
// another call or on one thread everything is done on the calling thread,
// in the same order. Returns 0, or -1 when a write returned -1.
#ifndef CROSSLINT_INORDERPIECES_H
#define CROSSLINT_INORDERPIECES_H

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <vector>

#include "WorkQueue.h"

template <class Take, class Make, class Write>
class InOrderPieces {
 public:
  InOrderPieces(int64_t numPieces, int numSlots, Take& take, Make& make,
                Write& write)
      : numPieces(numPieces),
        numSlots(numSlots),
        takeFn(take),
        makeFn(make),
        writeFn(write),
        madePiece((size_t)numSlots, -1),
        madeWhole((size_t)numSlots, 0) {}

  int run(WorkPool* pool, int numThreads) {
    if (numThreads > 1 && pool != nullptr && pool->acquire()) {
      pool->runOnThreads(
          numThreads,
          [](void* data, int thread) {
            InOrderPieces& self = *static_cast<InOrderPieces*>(data);
            if (thread == 0)
              self.writeAll();
            else
              self.serve(thread);
          },
          this);
      pool->release();
    } else {
      writeAll();
    }
    if (error) std::rethrow_exception(error);
    return status;
  }

 private:
  const int64_t numPieces;
  const int numSlots;
  Take& takeFn;
  Make& makeFn;
  Write& writeFn;
  std::mutex mutex;  // guards everything below
  std::condition_variable slotFree, pieceMade;
  int64_t nextPiece = 0;           // the first piece not taken
  int64_t numWritten = 0;          // pieces written
  std::vector<int64_t> madePiece;  // by slot: the piece made in it; -1 none
  std::vector<char> madeWhole;     // by slot: make succeeded
  bool stopping = false;
  int status = 0;
  std::exception_ptr error;

  // The next piece when its slot is free, taken; -1 when none can be now.
  int64_t take() {
    if (stopping || nextPiece >= numPieces ||
        nextPiece >= numWritten + numSlots)
      return -1;
    int64_t p = nextPiece++;
    takeFn(p, (int)(p % numSlots));
    return p;
  }

  // Makes piece p without the lock, which lock holds again on return.
  void makeUnlocked(int64_t p, int thread, std::unique_lock<std::mutex>& lock) {
    const int slot = (int)(p % numSlots);
    lock.unlock();
    bool whole;
    try {
      whole = makeFn(p, slot, thread);
    } catch (const std::bad_alloc&) {
      whole = false;  // the writing thread makes it
    }
    lock.lock();
    madePiece[(size_t)slot] = p;
    madeWhole[(size_t)slot] = whole;
    pieceMade.notify_one();  // only the writing thread waits for it
  }

  // A thread other than the writing one: makes pieces until none is left.
  void serve(int thread) {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping && nextPiece < numPieces) {
      int64_t p = take();
      if (p < 0)
        slotFree.wait(lock);
      else
        makeUnlocked(p, thread, lock);
    }
  }

  // The calling thread: writes the pieces in order, making some itself.
  void writeAll() {
    std::unique_lock<std::mutex> lock(mutex);
    for (int64_t p = 0; p < numPieces && !stopping;) {
      const int slot = (int)(p % numSlots);
      if (madePiece[(size_t)slot] != p) {
        int64_t q = take();
        if (q >= 0)
          makeUnlocked(q, 0, lock);
        else
          pieceMade.wait(lock);
        continue;
      }
      const bool whole = madeWhole[(size_t)slot] != 0;
      lock.unlock();
      int written;
      try {
        written = writeFn(p, slot, whole);
      } catch (...) {
        error = std::current_exception();
        written = -1;
      }
      lock.lock();
      madePiece[(size_t)slot] = -1;
      ++numWritten;
      ++p;
      if (written != 0) {
        stopping = true;
        status = -1;
      }
      slotFree.notify_one();
    }
    stopping = true;
    slotFree.notify_all();
  }
};

template <class Take, class Make, class Write>
int makeAndWriteInOrder(WorkPool* pool, int numThreads, int64_t numPieces,
                        int numSlots, Take&& take, Make&& make, Write&& write) {
  InOrderPieces<Take, Make, Write> pieces(numPieces, numSlots, take, make,
                                          write);
  return pieces.run(pool, numThreads);
}

#endif  // CROSSLINT_INORDERPIECES_H
