// A preloadable shim over the malloc family that makes one chosen allocation
// fail, for sweeping a whole program run over its allocations.
//
// Allocations are counted from the entry into main: what the runtime
// libraries and the static initialisers allocate earlier happens before the
// program can answer for it (a failure there is a failure to start). The
// same holds for the loading of the program's GIS module (crosslint-gis.so)
// with the libraries it brings, which runs their initialisers on first use
// instead: its allocations are not counted either.
// TARVO_FAIL_ALLOC=N fails the Nth allocation (1-based) and lets every
// other one through; TARVO_FAIL_ALLOC=N+ fails the Nth and every
// later one, as memory that stays exhausted. Without it nothing fails. A
// failed allocation sets errno to ENOMEM, as the C library's does, unless
// TARVO_FAIL_ALLOC_ERRNO=keep leaves errno as it was, as allocators that
// replace the C library's may (the dynamic loader's own allocations, as
// for a new thread's storage, still see ENOMEM: it asserts that they do).
// When
// TARVO_ALLOC_COUNT_FILE names a file, the number of allocations made is
// written to it as the process ends. When TARVO_ALLOC_OWN_FILE names one,
// the numbers of the program's own allocations are written to it, one a
// line: those whose first caller outside the C and C++ runtime libraries is
// the program itself rather than a library it calls (a sweep may then
// stride through the libraries' allocations and take every one of these).
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <unistd.h>
#include <unwind.h>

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
int loadingModule = 0;    // the GIS module is being loaded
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

// Address ranges of the program and of the runtime libraries.
struct Range {
  uintptr_t lo = UINTPTR_MAX, hi = 0;
  bool holds(uintptr_t a) const { return a >= lo && a < hi; }
};
Range program;
Range runtimeLibs[8];
int numRuntimeLibs = 0;
bool classifying = false;  // TARVO_ALLOC_OWN_FILE is set
// Allocation numbers marked as the program's own, up to MAX_MARKED.
constexpr uint64_t MAX_MARKED = uint64_t(1) << 24;
unsigned char ownBits[MAX_MARKED / 8];
__thread bool unwinding = false;

int noteRange(struct dl_phdr_info* info, size_t, void* data) {
  int& index = *static_cast<int*>(data);
  const bool isProgram = index++ == 0;  // the first object listed
  const char* name = info->dlpi_name;
  const bool runtime =
      !isProgram && (strstr(name, "libstdc++") != nullptr ||
                     strstr(name, "libc.so") != nullptr ||
                     strstr(name, "libgcc_s") != nullptr ||
                     strstr(name, "libm.so") != nullptr ||
                     strstr(name, "fail_nth_alloc") != nullptr);
  if (!isProgram && (!runtime || numRuntimeLibs == 8)) return 0;
  Range r;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (start < r.lo) r.lo = start;
    if (start + ph.p_memsz > r.hi) r.hi = start + ph.p_memsz;
  }
  if (isProgram)
    program = r;
  else
    runtimeLibs[numRuntimeLibs++] = r;
  return 0;
}

// 1 once the walk reaches the program, 0 another library, -1 undecided.
_Unwind_Reason_Code walkFrame(struct _Unwind_Context* ctx, void* data) {
  int& verdict = *static_cast<int*>(data);
  uintptr_t ip = _Unwind_GetIP(ctx);
  for (int i = 0; i < numRuntimeLibs; ++i)
    if (runtimeLibs[i].holds(ip)) return _URC_NO_REASON;
  verdict = program.holds(ip) ? 1 : 0;
  return _URC_END_OF_STACK;
}

// Marks allocation n when the program asked for it.
void classify(uint64_t n) {
  if (unwinding || n >= MAX_MARKED) return;
  unwinding = true;
  int verdict = -1;
  _Unwind_Backtrace(walkFrame, &verdict);
  unwinding = false;
  if (verdict == 1) ownBits[n / 8] |= (unsigned char)(1u << (n % 8));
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
  if (!counting || __atomic_load_n(&loadingModule, __ATOMIC_RELAXED) > 0)
    return false;
  if (!configured) configure();
  uint64_t n = __atomic_add_fetch(&numAllocs, 1, __ATOMIC_RELAXED);
  if (classifying) classify(n);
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
  if (getenv("TARVO_ALLOC_OWN_FILE") != nullptr) {
    int index = 0;
    dl_iterate_phdr(noteRange, &index);
    classifying = true;
  }
  counting = true;
  return programMain(argc, argv, env);
}

// Writes n in decimal, and a newline after it when asked, without
// allocating.
void writeNumber(int fd, uint64_t n, bool newline) {
  char digits[24];
  int len = 0;
  if (newline) digits[sizeof digits - 1 - len++] = '\n';
  do {
    digits[sizeof digits - 1 - len++] = (char)('0' + n % 10);
    n /= 10;
  } while (n != 0);
  ssize_t written = write(fd, digits + sizeof digits - len, (size_t)len);
  (void)written;  // nothing can be done about it at exit
}

// Writes the count and the program's own allocations.
__attribute__((destructor)) void writeCount() {
  counting = false;
  if (const char* name = getenv("TARVO_ALLOC_COUNT_FILE")) {
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;
    writeNumber(fd, numAllocs, false);
    close(fd);
  }
  if (const char* name = getenv("TARVO_ALLOC_OWN_FILE")) {
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;
    for (uint64_t n = 1; n <= numAllocs && n < MAX_MARKED; ++n)
      if (ownBits[n / 8] & (1u << (n % 8))) writeNumber(fd, n, true);
    close(fd);
  }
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

void* dlopen(const char* file, int mode) {
  typedef void* (*Open)(const char*, int);
  static Open open = (Open)dlsym(RTLD_NEXT, "dlopen");
  const char* name = file != nullptr ? strrchr(file, '/') : nullptr;
  const bool module = name != nullptr && strcmp(name, "/crosslint-gis.so") == 0;
  if (module) __atomic_add_fetch(&loadingModule, 1, __ATOMIC_RELAXED);
  void* handle = open(file, mode);
  if (module) __atomic_sub_fetch(&loadingModule, 1, __ATOMIC_RELAXED);
  return handle;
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
