// The analysis as one function behind an options struct: read the segment
// file, build the tree, find the records and write the reported ones through
// the writer of the chosen format. The command line, the tests and other
// programs call it alike.
#ifndef CROSSLINT_CHECKENGINE_H
#define CROSSLINT_CHECKENGINE_H

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/NearMiss.h"
#include "model/Rules.h"
#include "model/RunContext.h"
#include "model/SegList.h"
#include "model/TileBox.h"
#include "readers/InputChoice.h"
#include "readers/OgrSegReader.h"
#include "report/writers/RecordWriter.h"

// When the progress line is drawn on standard error.
// It is never drawn into a file or a pipe.
enum class ProgressMode : short {
  AUTO,    // when standard error is a terminal and the input is large
  ALWAYS,  // when standard error is a terminal, whatever the input's size
  NEVER,
};

// How the tree of the segments is built. Both give the same records.
enum class TreeBuild : short {
  PACK,    // all at once (Tarvo's loadRecords), on the run's threads
  INSERT,  // one segment at a time, in reading order
};

// The largest number of threads a run may be given.
constexpr int MAX_JOBS = 1024;

struct CheckOptions {
  std::string inputName;  // the segment file, GIS file or connection string
  InputRequest input = InputRequest::AUTO;  // which reader takes it
  // For a GIS source: the layers read (empty: see readOgrSource), an OGR
  // attribute filter and the grid step as written (empty: the default).
  std::vector<std::string> layers;
  std::string where;
  std::string grid;
  std::string formatName = "text";  // an entry of outputFormats()
  std::string outputName;     // the output file; empty or "-": standard output
  KindSet kinds = ALL_KINDS;  // the kinds of records reported
  // The rules of the check (engine/RuleSet.h): only the records they ask
  // for are reported, rule by rule. Empty: every kind between every pair.
  std::vector<Rule> rules;
  // Free ends are examined for undershoots and overshoots within this
  // distance in source units, exact (nearDistanceProblem, OptionChecks.h,
  // reads it from text); none by default. The run compares it in steps of
  // the source's grid, so it need not be a multiple of the grid.
  NearLimit nearDistance;
  bool overwrite = false;  // a GIS output may replace an existing one
  bool quiet = false;      // drop the run's own lines
  ProgressMode progress = ProgressMode::AUTO;
  // A front end's progress (RunContext.h), given progressData: told of
  // reading, building and analysing as they go; STOP ends the run as
  // STOPPED, with nothing written. When set, no progress line is drawn.
  // Each run has its own context, so that checks may run on several
  // threads at once.
  ProgressFunc progressFunc = nullptr;
  void* progressData = nullptr;
  // Threads of the run, at most MAX_JOBS; 0: one per processor this
  // process may run on; 1: everything on the calling thread. The report is
  // the same for every number and for both builds.
  int jobs = 0;
  TreeBuild build = TreeBuild::PACK;
  // The process ends right after the check: its segments, tree and records
  // are left to the system, which takes them back at once, instead of
  // being freed block by block. They stay reachable until then.
  bool leaveMemoryToExit = false;
  // A tile of the check (engine/TileCheck.h), in grid coordinates: only the
  // segments whose box meets it are read, and only the records it owns are
  // reported, with the segments' positions and lines in the whole source.
  TileBox tile;
};

// How a GIS source is read for the options o, its lines going to context.
OgrReadOptions ogrReadOptionsOf(const CheckOptions& o, RunContext* context);

struct CheckResult {
  // SUCCESS; CANNOT_OPEN or READ_ERROR for the input (CANNOT_OPEN also for
  // a GIS source in a build without GIS formats); READ_NO_MEMORY,
  // INSERT_FAILED, ANALYSIS_NO_MEMORY or REPORT_NO_MEMORY when memory ran
  // out in that phase (nothing is reported); WRITE_FAILED when the output
  // could not be made or written (an output file is then left as it was);
  // STOPPED when the progress function asked so (no output is made, an
  // output file is left as it was); or UNKNOWN_FORMAT.
  int status = SUCCESS;
  int64_t numReported = 0;  // records written, after the kind filter
  // Why a GIS source could not be read, in one line; empty otherwise. Set
  // by the runs that hand their records to a writer of the caller's. For
  // every run that stopped: "stopped while PHASE".
  std::string message;
};

// Runs one check.
CheckResult runCheck(const CheckOptions& options);

// Runs one check of options.inputName and hands the records to writer
// instead of an output format (formatName, outputName, overwrite and
// progress are not used; progressFunc is). Nothing is printed but the reader's
// warnings on standard error, and the run's lines there unless quiet. The
// status is that of runCheck; WRITE_FAILED when the writer failed.
CheckResult runCheck(const CheckOptions& options, RecordWriter& writer);

class SegRtSet;
// The same for segments the caller put into the empty set segs (through
// SegList::add and lines.append, as a reader does), from an input named
// sourceName. With a grid, the segments are grid coordinates and locations
// are written in source units; sources may then be empty. globalPos, for
// a tile's segments, gives each one's position in the whole source.
CheckResult runCheck(SegRtSet& segs, const CheckOptions& options,
                     RecordWriter& writer, const char* sourceName = "",
                     const SegSources* sources = nullptr,
                     const GridStep* grid = nullptr,
                     const std::vector<int64_t>* globalPos = nullptr);

struct MergedTiles;
// Writes the merged records of a check's tiles (TileCheck.h) as the check
// of options over the whole source writes them: to writer, or when it is
// NULL to the output format and file of options. sourceName names the
// source; grid, for a GIS source, its grid.
CheckResult writeMergedTiles(MergedTiles& merged, const CheckOptions& options,
                             RecordWriter* writer, const char* sourceName,
                             const GridStep* grid = nullptr);

#endif  // CROSSLINT_CHECKENGINE_H
