// The files and directories a run writes under temporary names, known to the
// process so that a signal or a fatal error that ends it early removes them
// first. Registering copies the name into a fixed table and removing uses
// only system calls on stack buffers: both work with the heap exhausted.
#ifndef CROSSLINT_TEMPORARIES_H
#define CROSSLINT_TEMPORARIES_H

#include <mutex>

// Temporaries alive at once: an output file or dataset directory, and
// what a writer keeps beside it.
constexpr int MAX_TEMPORARIES = 8;

// Registers path, a file or a directory removed with everything in it.
// The slot, or -1 when the table is full or the name too long: that
// temporary is then left to its owner alone.
int addTemporary(const char* path, bool directory);
// Forgets the temporary of slot (renamed to its final name, or removed by
// its owner); nothing for -1.
void dropTemporary(int slot);

// Removes every registered temporary and forgets it. Callable from any
// thread. With wait, it first takes temporariesLock(), so that an owner
// that is moving its temporary into place finishes first; without, it does
// not wait when the lock is held (a fatal error on the owner's own thread),
// and false says nothing was removed.
bool removeTemporaries(bool wait);

// Held by an owner while it renames or removes its temporaries, so that
// the removal never runs in the middle of a replacement.
std::mutex& temporariesLock();

#endif  // CROSSLINT_TEMPORARIES_H
