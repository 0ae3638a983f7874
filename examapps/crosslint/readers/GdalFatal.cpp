#include "readers/GdalFatal.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>

#include "model/Temporaries.h"

namespace {

std::atomic<bool> ending{false};
// The phase as "while PHASE"; the default covers what precedes reading.
// Each thread's own: GDAL reports a fatal error on the thread that called
// it, and checks on other threads are in phases of their own.
thread_local char phaseText[512] = "reading the command line";
std::atomic<bool> installed{false};
std::atomic<bool> gdalOutOfMemory{false};
std::atomic<unsigned> allocationFailures{0};

void writeAll(const char* s) {
  size_t len = strlen(s);
  while (len > 0) {
    ssize_t n = write(STDERR_FILENO, s, len);
    if (n <= 0) return;
    s += n;
    len -= (size_t)n;
  }
}

}  // namespace

void setGdalPhase(const char* phase) {
  size_t len = strnlen(phase, sizeof phaseText - 1);
  memcpy(phaseText, phase, len);
  phaseText[len] = 0;
}

void noteGdalOutOfMemory() {
  gdalOutOfMemory.store(true);
  allocationFailures.fetch_add(1);
}

unsigned gdalAllocationFailures() { return allocationFailures.load(); }

void onGdalFatalError(const char* message) {
  if (!installed.load()) return;
  // A second fatal error, on another thread or while removing, waits for
  // the first to end the process.
  if (ending.exchange(true))
    for (;;) pause();
  removeTemporaries(false);
  // GDAL's fatal errors are its failed allocations; any other is named.
  if (message != nullptr && strcasestr(message, "memory") == nullptr) {
    writeAll("crosslint: GDAL: ");
    writeAll(message);
    writeAll("\n");
  } else {
    writeAll("crosslint: out of memory while ");
    writeAll(phaseText);
    writeAll("\n");
  }
  _exit(1);
}

#ifndef CROSSLINT_HAVE_GDAL

void endOnGdalFatalError() {}
void prepareGdalUse() {}

#else

#include <cpl_error.h>

#ifdef CROSSLINT_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

#ifdef CROSSLINT_HAVE_SQLITE

// SQLite's own allocator, which the counting one below hands on to.
sqlite3_mem_methods sqliteMemory;

void* sqliteMalloc(int n) {
  void* p = sqliteMemory.xMalloc(n);
  if (p == nullptr) allocationFailures.fetch_add(1);
  return p;
}

void* sqliteRealloc(void* old, int n) {
  void* p = sqliteMemory.xRealloc(old, n);
  if (p == nullptr && n > 0) allocationFailures.fetch_add(1);
  return p;
}

// Possible only before SQLite is first used; else nothing is counted.
void countSqliteFailures() {
  sqlite3_mem_methods m;
  if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &m) != SQLITE_OK) return;
  sqliteMemory = m;
  m.xMalloc = sqliteMalloc;
  m.xRealloc = sqliteRealloc;
  sqlite3_config(SQLITE_CONFIG_MALLOC, &m);
}

#else

void countSqliteFailures() {}

#endif  // CROSSLINT_HAVE_SQLITE

// The handler when no GdalErrorTrap is active: GDAL's default for all but
// the fatal errors and the failed allocations.
void CPL_STDCALL globalHandler(CPLErr cls, CPLErrorNum num, const char* msg) {
  if (cls == CE_Fatal) onGdalFatalError(msg);
  if (cls >= CE_Failure && num == CPLE_OutOfMemory) {
    noteGdalOutOfMemory();
    return;
  }
  CPLDefaultErrorHandler(cls, num, msg);
}

// An abort or a crash that follows a failed allocation is what GDAL's
// functions that do not handle one end in: GDAL reported it, or it was a
// fatal error (under a driver's own quiet handler), or the allocation's
// errno is still there. Any other goes on to the signal's default action.
void onAbort(int) {
  const bool noMemory = errno == ENOMEM;
  if (noMemory || gdalOutOfMemory.load() || CPLGetLastErrorType() == CE_Fatal)
    onGdalFatalError(nullptr);
}

std::terminate_handler previousTerminate = nullptr;

// GDAL's destructors may let bad_alloc out, which ends the process here.
void onTerminate() {
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      onGdalFatalError(nullptr);
    } catch (...) {
    }
  }
  if (previousTerminate != nullptr) previousTerminate();
  abort();
}

}  // namespace

void endOnGdalFatalError() { installed.store(true); }

void prepareGdalUse() {
  static std::atomic<bool> prepared{false};
  if (!installed.load() || prepared.exchange(true)) return;
  countSqliteFailures();
  CPLSetErrorHandler(globalHandler);
  previousTerminate = std::set_terminate(onTerminate);
  struct sigaction action {};
  action.sa_handler = onAbort;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  // A handler already there (a sanitizer's) keeps the signal.
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL &&
        (old.sa_flags & SA_SIGINFO) == 0)
      sigaction(sig, &action, nullptr);
  }
}

#endif  // CROSSLINT_HAVE_GDAL
