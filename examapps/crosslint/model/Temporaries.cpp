#include "model/Temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

// A slot is FREE, being FILLED by addTemporary, or READY; removal takes a
// READY slot to FILLED and frees it when done.
enum SlotState : int { FREE, FILLED, READY };

struct Slot {
  std::atomic<int> state{FREE};
  bool directory = false;
  char path[PATH_MAX];
};

Slot slots[MAX_TEMPORARIES];

// Dataset directories hold a driver's files and, for some drivers, a
// folder or two of their own: deeper trees are not made by any writer.
constexpr int MAX_DEPTH = 4;

// Removes everything in the directory open as fd, then closes it.
void emptyDirectory(int fd, int depth) {
  alignas(8) char buf[4096];
  for (;;) {
    long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n <= 0) break;
    bool removed = false;
    for (long off = 0; off < n;) {
      struct Entry {
        unsigned long long ino;
        long long off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
      };
      const Entry* e = reinterpret_cast<const Entry*>(buf + off);
      off += e->reclen;
      if (strcmp(e->name, ".") == 0 || strcmp(e->name, "..") == 0) continue;
      if (unlinkat(fd, e->name, 0) == 0) {
        removed = true;
        continue;
      }
      if (depth >= MAX_DEPTH) continue;
      int sub = openat(fd, e->name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (sub < 0) continue;
      emptyDirectory(sub, depth + 1);
      if (unlinkat(fd, e->name, AT_REMOVEDIR) == 0) removed = true;
    }
    // Entries removed while listing may move the listing's position.
    if (removed) lseek(fd, 0, SEEK_SET);
  }
  close(fd);
}

void removeSlot(Slot& s) {
  if (!s.directory) {
    unlink(s.path);
    return;
  }
  int fd = open(s.path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd >= 0) emptyDirectory(fd, 0);
  rmdir(s.path);
}

}  // namespace

int addTemporary(const char* path, bool directory) {
  size_t len = strlen(path);
  if (len >= PATH_MAX) return -1;
  for (int i = 0; i < MAX_TEMPORARIES; ++i) {
    int expected = FREE;
    if (!slots[i].state.compare_exchange_strong(expected, FILLED)) continue;
    memcpy(slots[i].path, path, len + 1);
    slots[i].directory = directory;
    slots[i].state.store(READY);
    return i;
  }
  return -1;
}

void dropTemporary(int slot) {
  if (slot < 0 || slot >= MAX_TEMPORARIES) return;
  int expected = READY;
  slots[slot].state.compare_exchange_strong(expected, FREE);
}

bool removeTemporaries(bool wait) {
  std::unique_lock<std::mutex> hold(temporariesLock(), std::defer_lock);
  if (wait)
    hold.lock();
  else if (!hold.try_lock())
    return false;
  for (Slot& s : slots) {
    int expected = READY;
    if (!s.state.compare_exchange_strong(expected, FILLED)) continue;
    removeSlot(s);
    s.state.store(FREE);
  }
  return true;
}

std::mutex& temporariesLock() {
  static std::mutex lock;
  return lock;
}
