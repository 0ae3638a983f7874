// The GIS formats as a module of their own, crosslint-gis.so, that the
// program and the Python module load the first time a GIS source or a
// dataset output is used: a run on segment text never loads GDAL and the
// libraries below it.
//
// The module holds the OGR reader, the dataset writer and GDAL's error
// handling (OgrSegReader.cpp, OgrWriter.cpp, GdalErrorTrap.cpp,
// GdalFatal.cpp), with private copies of the stateless code below them.
// What must be one per process (the run's streams, the temporaries' table)
// stays in the process that loads it and is reached through the GisHost
// table handed to the module's one exported function, which answers with
// the GisModule table of what it offers. The process's own OgrSegReader.h
// and OgrWriter.h functions pass their calls on to that table.
//
// The module is found relative to the file of the code that loads it (the
// program, or the Python module), at the installed place first, then at
// its place in the build tree; never through the environment.
#ifndef CROSSLINT_GISMODULE_H
#define CROSSLINT_GISMODULE_H

#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

#include "model/SegList.h"
#include "readers/OgrSegReader.h"
#include "readers/SegSources.h"

// Of the writers' layer, which the tables pass on without using.
class RecordWriter;
struct OgrOutputOptions;
struct OgrFixOptions;
struct FixedPart;
struct OgrFixCounts;

// Changed whenever either table changes: a module of another version is
// not used.
constexpr int GIS_MODULE_VERSION = 4;

// The process's side, handed to the module.
struct GisHost {
  int version;
  // The program ends on GDAL's fatal errors (endOnGdalFatalError).
  bool endOnFatalError;
  int (*addTemporary)(const char* path, bool directory);
  void (*dropTemporary)(int slot);
  bool (*removeTemporaries)(bool wait);
  std::mutex& (*temporariesLock)();
};

// The module's side: the operations of OgrSegReader.h and OgrWriter.h that
// need GDAL.
struct GisModule {
  int version;
  int (*readOgrSource)(const OgrReadOptions& options, SegList& segs,
                       SegSources& sources, OgrReadInfo& info);
  std::string (*ogrDriverProblem)(const std::string& driver);
  std::string (*ogrOutputProblem)(const OgrOutputOptions& options);
  // A new OgrWriter, deleted through RecordWriter.
  RecordWriter* (*makeOgrWriter)(const OgrOutputOptions& options);
  // The CRS kind of a CRS given as text (Python's crs=).
  bool (*crsKindOfText)(const std::string& crs, CrsKind& kind,
                        std::string& problem);
  // A fix written back (OgrFixWriter.h).
  int (*writeOgrFix)(const OgrFixOptions& options,
                     const std::vector<FixedPart>& parts, OgrFixCounts* counts);
};

// The module's file and its one exported function, which returns its table
// (NULL for a host of another version). Called once per process.
#define CROSSLINT_GIS_MODULE_FILE "crosslint-gis.so"
#define CROSSLINT_GIS_ENTRY "crosslintGisModule"
extern "C" const GisModule* crosslintGisModule(const GisHost* host);

// The outcome of loading the module, the first call loading it (once per
// process, from any thread).
struct GisLoad {
  const GisModule* module = nullptr;  // NULL when it could not be loaded
  // Why not, on one line, naming the module's file and the loader's reason.
  std::string problem;
  bool outOfMemory = false;  // loading it ran out of memory
};
const GisLoad& loadGisModule();

#endif  // CROSSLINT_GISMODULE_H
