#include "readers/GdalErrorTrap.h"

#ifdef CROSSLINT_HAVE_GDAL

#include <cerrno>
#include <cstring>
#include <new>

#include "readers/GdalFatal.h"
#include "readers/InputChoice.h"

namespace {

// Drivers pass on multi-line messages (a server's, for one): one line,
// without passwords or control characters.
std::string oneLine(const char* msg) {
  std::string line;
  bool blank = false;
  for (const char* p = msg; *p != 0; ++p) {
    bool space = *p == '\n' || *p == '\r' || *p == '\t' || *p == ' ';
    if (space && !blank && !line.empty()) line += ' ';
    if (!space) line += *p;
    blank = space;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return shownName(line);
}

}  // namespace

GdalErrorTrap::GdalErrorTrap() {
  prepareGdalUse();
  CPLPushErrorHandlerEx(handle, this);
  CPLErrorReset();
}

GdalErrorTrap::~GdalErrorTrap() { CPLPopErrorHandler(); }

void CPL_STDCALL GdalErrorTrap::handle(CPLErr cls, CPLErrorNum num,
                                       const char* msg) {
  if (cls == CE_Fatal) onGdalFatalError(msg);
  // A failed allocation leaves its errno for the failure it causes, which
  // drivers pass on in their libraries' words; PROJ names the exception.
  const bool noMemory = errno == ENOMEM;
  auto* self = static_cast<GdalErrorTrap*>(CPLGetErrorHandlerUserData());
  if (cls >= CE_Failure && (noMemory || num == CPLE_OutOfMemory ||
                            strcasestr(msg, "out of memory") != nullptr ||
                            strstr(msg, "bad_alloc") != nullptr)) {
    self->memoryRanOut = true;
    noteGdalOutOfMemory();
  }
  // Called from inside GDAL: nothing may be thrown back through it.
  try {
    if (cls == CE_Warning && self->firstWarning.empty()) {
      self->firstWarning = oneLine(msg);
      return;
    }
    if (cls < CE_Failure || self->hasFailure) return;
    self->hasFailure = true;
    self->failure = oneLine(msg);
  } catch (const std::bad_alloc&) {
    self->hasFailure = true;
    self->memoryRanOut = true;
  }
}

#endif  // CROSSLINT_HAVE_GDAL
