// The process's side of the dataset writer: the functions of OgrWriter.h
// that need GDAL, carried out by the GIS module (GisModule.h).
#include <cstdio>
#include <new>

#include "model/RunContext.h"
#include "readers/GisModule.h"
#include "report/writers/OgrWriter.h"

namespace {

// The loaded module; throws when loading it ran out of memory.
const GisLoad& gis() {
  const GisLoad& g = loadGisModule();
  if (g.module == nullptr && g.outOfMemory) throw std::bad_alloc();
  return g;
}

}  // namespace

// A module that cannot be loaded is said when the run starts, by
// ogrOutputProblem, as a build without GIS formats says its own.
std::string ogrDriverProblem(const std::string& driver) {
  const GisLoad& g = gis();
  return g.module != nullptr ? g.module->ogrDriverProblem(driver) : "";
}

std::string ogrOutputProblem(const OgrOutputOptions& options) {
  const GisLoad& g = gis();
  return g.module != nullptr ? g.module->ogrOutputProblem(options) : g.problem;
}

struct OgrWriter::Impl {
  std::unique_ptr<RecordWriter> writer;  // the module's
  std::string problem;                   // why there is none
  RunContext* context = nullptr;         // the run's; NULL: standard error
};

OgrWriter::OgrWriter(const OgrOutputOptions& options) : impl(new Impl) {
  const GisLoad& g = gis();
  impl->context = options.context;
  if (g.module != nullptr)
    impl->writer.reset(g.module->makeOgrWriter(options));
  else
    impl->problem = g.problem;
}

OgrWriter::~OgrWriter() = default;

int OgrWriter::begin(const RunInfo& run) {
  if (impl->writer == nullptr) {
    if (impl->context != nullptr)
      impl->context->logProblem("crosslint: %s\n", impl->problem.c_str());
    else
      fprintf(stderr, "crosslint: %s\n", impl->problem.c_str());
    return -1;
  }
  return impl->writer->begin(run);
}

int OgrWriter::record(const RecordView& r) {
  return impl->writer != nullptr ? impl->writer->record(r) : -1;
}

int OgrWriter::end() {
  return impl->writer != nullptr ? impl->writer->end() : -1;
}
