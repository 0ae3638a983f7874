// A preloadable shim over the malloc family that makes one chosen allocation
// fail, for sweeping a whole program run over its allocations.
//
// Allocations are counted from the entry into main: what the runtime
// libraries and the static initialisers allocate earlier happens before the
// program can answer for it (a failure there is a failure to start).
// TARVO_FAIL_ALLOC=N fails the Nth allocation (1-based) and lets every
// other one through; TARVO_FAIL_ALLOC=N+ fails the Nth and every
// later one, as memory that stays exhausted. Without it nothing fails. A
// failed allocation sets errno to ENOMEM, as the C library's does, unless
// TARVO_FAIL_ALLOC_ERRNO=keep leaves errno as it was, as allocators that
// replace the C library's may (the dynamic loader's own allocations, as
// for a new thread's storage, still see ENOMEM: it asserts that they do).
// When
// TARVO_ALLOC_COUNT_FILE names a file, the number of allocations made is
// written to it as the process ends.
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace {

uint64_t numAllocs = 0;   // allocations asked for so far
uint64_t failAt = 0;      // the allocation to fail; 0 for none
bool failLater = false;   // also fail every allocation after it
bool configured = false;  // the environment has been read
bool counting = false;    // main has been entered
bool setErrno = true;     // a failed allocation sets errno
uintptr_t loaderStart = 0, loaderEnd = 0;  // the dynamic loader's image

// The loader's extent from its own ELF headers in memory: no allocation,
// no lock.
void findLoader() {
  uintptr_t base = (uintptr_t)getauxval(AT_BASE);
  if (base == 0) return;
  const Elf64_Ehdr* eh = (const Elf64_Ehdr*)base;
  const Elf64_Phdr* ph = (const Elf64_Phdr*)(base + eh->e_phoff);
  uintptr_t end = 0;
  for (int i = 0; i < eh->e_phnum; ++i)
    if (ph[i].p_type == PT_LOAD && ph[i].p_vaddr + ph[i].p_memsz > end)
      end = ph[i].p_vaddr + ph[i].p_memsz;
  loaderStart = base;
  loaderEnd = base + end;
}

// getenv allocates nothing, so it may run inside malloc.
void configure() {
  configured = true;
  const char* keep = getenv("TARVO_FAIL_ALLOC_ERRNO");
  setErrno = keep == nullptr || strcmp(keep, "keep") != 0;
  if (!setErrno) findLoader();
  const char* v = getenv("TARVO_FAIL_ALLOC");
  if (v == nullptr) return;
  uint64_t n = 0;
  for (; *v >= '0' && *v <= '9'; ++v) n = n * 10 + (uint64_t)(*v - '0');
  failAt = n;
  failLater = *v == '+';
}

// Counts one allocation; true when it is to fail.
bool shouldFail() {
  if (!counting) return false;
  if (!configured) configure();
  uint64_t n = __atomic_add_fetch(&numAllocs, 1, __ATOMIC_RELAXED);
  if (failAt == 0) return false;
  return n == failAt || (failLater && n > failAt);
}

// Sets errno for a failed allocation asked for from caller.
void failErrno(void* caller) {
  uintptr_t at = (uintptr_t)caller;
  if (setErrno || (at >= loaderStart && at < loaderEnd)) errno = ENOMEM;
}

typedef int (*MainFunction)(int, char**, char**);
MainFunction programMain;  // the program's own main

// The program's main, with the counting switched on first.
int countingMain(int argc, char** argv, char** env) {
  counting = true;
  return programMain(argc, argv, env);
}

// Writes the count without allocating.
__attribute__((destructor)) void writeCount() {
  const char* name = getenv("TARVO_ALLOC_COUNT_FILE");
  if (name == nullptr) return;
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  char digits[24];
  int len = 0;
  uint64_t n = numAllocs;
  do {
    digits[sizeof digits - 1 - len++] = (char)('0' + n % 10);
    n /= 10;
  } while (n != 0);
  ssize_t written = write(fd, digits + sizeof digits - len, (size_t)len);
  (void)written;  // nothing can be done about it at exit
  close(fd);
}

}  // namespace

extern "C" {

// The C library's start of a program: runs the static initialisers, then
// main, here the counting one.
int __libc_start_main(MainFunction main, int argc, char** argv,
                      void (*init)(void), void (*fini)(void),
                      void (*rtldFini)(void), void* stackEnd) {
  typedef int (*StartMain)(MainFunction, int, char**, void (*)(void),
                           void (*)(void), void (*)(void), void*);
  StartMain start = (StartMain)dlsym(RTLD_NEXT, "__libc_start_main");
  programMain = main;
  return start(countingMain, argc, argv, init, fini, rtldFini, stackEnd);
}

void* malloc(size_t size) {
  if (shouldFail()) {
    failErrno(__builtin_return_address(0));
    return nullptr;
  }
  return __libc_malloc(size);
}

void* calloc(size_t n, size_t size) {
  if (shouldFail()) {
    failErrno(__builtin_return_address(0));
    return nullptr;
  }
  return __libc_calloc(n, size);
}

void* realloc(void* p, size_t size) {
  if (shouldFail()) {
    failErrno(__builtin_return_address(0));
    return nullptr;
  }
  return __libc_realloc(p, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  if (shouldFail()) {
    failErrno(__builtin_return_address(0));
    return nullptr;
  }
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
  if (shouldFail()) return ENOMEM;
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"
