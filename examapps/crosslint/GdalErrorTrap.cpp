/*
 * Collects GDAL's messages for as long as an object lives, keeping the first warning and the first
 * failure; GDAL's handlers form a stack, so nested traps must end in reverse order.
 */
#include "GdalErrorTrap.h"

#ifdef CROSSLINT_HAVE_GDAL

#include "InputChoice.h"

namespace {

// Drivers pass on multi-line messages (a server's, for one): one line,
// without passwords or control characters.
std::string oneLine(const char* msg) {
  std::string line;
  bool blank = false;
  for (const char* p = msg; *p != 0; ++p) {
    bool space = *p == '\n' || *p == '\r' || *p == '\t' || *p == ' ';
    // A run of whitespace gives one space, and none at the start: "a\r\n b" becomes "a b".
    if (space && !blank && !line.empty()) line += ' ';
    if (!space) line += *p;
    blank = space;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return shownName(line);
}

}  // namespace

GdalErrorTrap::GdalErrorTrap() {
  CPLPushErrorHandlerEx(handle, this);
  CPLErrorReset();
}

GdalErrorTrap::~GdalErrorTrap() { CPLPopErrorHandler(); }

void CPL_STDCALL GdalErrorTrap::handle(CPLErr cls, CPLErrorNum,
                                       const char* msg) {
  auto* self = static_cast<GdalErrorTrap*>(CPLGetErrorHandlerUserData());
  if (cls == CE_Warning && self->firstWarning.empty()) {
    self->firstWarning = oneLine(msg);
    return;
  }
  // Later warnings also fall through to here and are dropped, like debug messages.
  if (cls < CE_Failure || self->hasFailure) return;
  self->hasFailure = true;
  self->failure = oneLine(msg);
}

#endif  // CROSSLINT_HAVE_GDAL
