// The process's side of the fix writer, carried out by the GIS module
// (GisModule.h).
#include <new>

#include "readers/GisModule.h"
#include "report/writers/OgrFixWriter.h"

int writeOgrFix(const OgrFixOptions& options,
                const std::vector<FixedPart>& parts, OgrFixCounts* counts) {
  const GisLoad& g = loadGisModule();
  if (g.module == nullptr && g.outOfMemory) throw std::bad_alloc();
  if (g.module == nullptr) {
    RunContext own;
    RunContext* context = options.context != nullptr ? options.context : &own;
    context->logProblem("crosslint: %s\n", g.problem.c_str());
    return -1;
  }
  return g.module->writeOgrFix(options, parts, counts);
}
