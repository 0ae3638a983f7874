#include "GdalFatal.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <new>

#include "Temporaries.h"

namespace {

std::atomic<bool> ending{false};
// The phase as "while PHASE"; the default covers what precedes reading.
char phaseText[512] = "reading the command line";
std::atomic<bool> installed{false};
std::atomic<bool> gdalOutOfMemory{false};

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

void noteGdalOutOfMemory() { gdalOutOfMemory.store(true); }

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

#else

#include <cpl_error.h>

namespace {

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

// An abort or a crash after GDAL reported memory run out is what follows
// from it in GDAL's functions that do not handle that; any other goes on
// to the signal's default action.
void onAbort(int) {
  if (gdalOutOfMemory.load()) onGdalFatalError(nullptr);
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

void endOnGdalFatalError() {
  installed.store(true);
  CPLSetErrorHandler(globalHandler);
  previousTerminate = std::set_terminate(onTerminate);
  struct sigaction action {};
  action.sa_handler = onAbort;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS}) sigaction(sig, &action, nullptr);
}

#endif  // CROSSLINT_HAVE_GDAL
