// GDAL's messages collected instead of printed: the first failure, as one
// line, becomes part of the program's own message naming the source or the
// output; the first warning is kept for the caller to show. A fatal error
// (a failed allocation of GDAL's) goes to onGdalFatalError.
#ifndef CROSSLINT_GDALERRORTRAP_H
#define CROSSLINT_GDALERRORTRAP_H

#ifdef CROSSLINT_HAVE_GDAL

#include <cpl_error.h>

#include <string>

class GdalErrorTrap {
 public:
  GdalErrorTrap();
  ~GdalErrorTrap();
  GdalErrorTrap(const GdalErrorTrap&) = delete;
  GdalErrorTrap& operator=(const GdalErrorTrap&) = delete;

  bool failed() const { return hasFailure; }
  // GDAL said memory ran out (its failures may follow from that).
  bool outOfMemory() const { return memoryRanOut; }
  // The failure's text on one line, or fallback when none was reported.
  std::string text(const char* fallback) const {
    return hasFailure && !failure.empty() ? failure : fallback;
  }
  // The first warning on one line; empty when there was none.
  const std::string& warning() const { return firstWarning; }
  void reset() {
    hasFailure = false;
    memoryRanOut = false;
    failure.clear();
    firstWarning.clear();
  }

 private:
  bool hasFailure = false;
  bool memoryRanOut = false;
  std::string failure;
  std::string firstWarning;

  static void CPL_STDCALL handle(CPLErr cls, CPLErrorNum, const char* msg);
};

#endif  // CROSSLINT_HAVE_GDAL

#endif  // CROSSLINT_GDALERRORTRAP_H
