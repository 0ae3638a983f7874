#include "engine/CheckEngine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "WorkQueue.h"
#include "analysis/IncidenceAnalysis.h"
#include "engine/RuleSet.h"
#include "engine/TileCheck.h"
#include "model/RunContext.h"
#include "model/SegRtSet.h"
#include "readers/OgrSegReader.h"
#include "readers/SegTextReader.h"
#include "report/RecordBuilder.h"
#include "report/writers/OgrWriter.h"
#include "report/writers/OutputFile.h"
#include "report/writers/TextWriter.h"
#include "report/writers/WriterSupport.h"

namespace {

// Inputs above this size draw the progress line on a terminal by themselves.
constexpr off_t PROGRESS_MIN_BYTES = 4 << 20;

// Whether to draw the progress line for this input.
bool wantsProgress(const CheckOptions& o) {
  if (o.quiet || o.progress == ProgressMode::NEVER) return false;
  if (!isatty(STDERR_FILENO)) return false;
  if (o.progress == ProgressMode::ALWAYS) return true;
  struct stat info;
  return stat(o.inputName.c_str(), &info) == 0 &&
         info.st_size > PROGRESS_MIN_BYTES;
}

// The progress of the caller's options, else the line on a terminal.
void setProgress(RunContext& context, const CheckOptions& o,
                 ProgressLine* line) {
  if (o.progressFunc != nullptr) {
    context.progress = o.progressFunc;
    context.progressData = o.progressData;
  } else if (line != nullptr && wantsProgress(o)) {
    context.progress = ProgressLine::report;
    context.progressData = line;
  }
}

// The run's context with its streams and the progress line for the time of
// a check.
class RunStreams {
 public:
  RunStreams(const CheckOptions& o, const OutputFormat& format,
             const OutputFile& out)
      : progress(stderr) {
    // The text report carries its run's lines; a failure to read still
    // shows when the report goes to a file, which is then discarded.
    FILE* lines = format.carriesRunLines ? out.stream : stderr;
    context.info = o.quiet ? nullptr : lines;
    context.problems =
        format.carriesRunLines && out.isStdout() ? stdout : stderr;
    setProgress(context, o, &progress);
  }

  ProgressLine progress;  // erased when it goes
  RunContext context;
};

// What a stopped run says.
std::string stoppedMessage(const RunContext& context) {
  return std::string("stopped while ") + context.stoppedPhase();
}

// Reads the input into segRtSet and builds its tree; a GIS source's
// segment sources and grid go to sources and info. SUCCESS, or the status
// of the reading (with problem set when a GIS source could not be read) or
// of the building.
int readInput(const CheckOptions& o, InputFile& opened, bool gis,
              SegRtSet& segRtSet, SegSources& sources, OgrReadInfo& info,
              std::string& problem, std::vector<int64_t>& globalPos) {
  if (!gis && o.tile.set)
    return readTileText(o, &opened, tileReach(o.nearDistance), segRtSet,
                        globalPos);
  if (!gis) return buildFromText(segRtSet, o.inputName.c_str(), &opened);
  OgrReadOptions read = ogrReadOptionsOf(o, segRtSet.run);
  int status = o.tile.set ? readTileGis(o, segRtSet, sources, info, globalPos)
                          : readOgrSource(read, segRtSet, sources, info);
  // Memory run out is said as for a segment file, a stop as for any phase.
  if (status == READ_NO_MEMORY || status == STOPPED) return status;
  if (status != SUCCESS) {
    problem = info.message;
    return status == NO_GIS_SUPPORT ? CANNOT_OPEN : status;
  }
  return o.tile.set ? SUCCESS : segRtSet.buildFromList();
}

// The run's context of a check that writes through the caller's writer:
// nothing on standard output. The set reads, builds and analyses in it
// while the check runs.
class WriterRunStreams {
 public:
  WriterRunStreams(const CheckOptions& o, SegRtSet& set)
      : context(o.quiet ? nullptr : stderr, stderr),
        segs(set),
        setRun(set.run) {
    setProgress(context, o, nullptr);
    set.run = &context;
  }
  ~WriterRunStreams() { segs.run = setRun; }

  RunContext context;

 private:
  SegRtSet& segs;
  RunContext* setRun;  // the set's run before the check
};

// What a check holds from reading to writing: the segments and their tree
// (the caller's, or its own), the records and a GIS source's references.
struct CheckData {
  SegRtSet ownSegs;
  SegRtSet& segRtSet;
  IncidenceAnalysis analysis{segRtSet};
  SegSources sources;
  SingularityList ruled;           // the records of the rules, rule by rule
  std::vector<int64_t> globalPos;  // of a tile's segments in the source

  CheckData() : segRtSet(ownSegs) {}
  explicit CheckData(SegRtSet& given) : segRtSet(given) {}

  // Deletes the data, or keeps it reachable until the process ends.
  struct Release {
    bool leaveToExit;
    void operator()(CheckData* d) const {
      static std::atomic<CheckData*> leftToExit{nullptr};
      if (!leaveToExit) {
        delete d;
        return;
      }
      // Only from an earlier check of this process.
      delete leftToExit.exchange(d);
    }
  };
};

// Where a check's records go: an output format's writer onto a file, or a
// writer of the caller's. The pipeline asks it for the writer once the
// run is known and tells it how writing ended.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // A problem that keeps the input from being read (a GIS source that
  // cannot be opened, a near distance off its grid), in one line.
  virtual void problem(CheckResult& result, const std::string& text) = 0;
  // The writer of the run; throws bad_alloc.
  virtual RecordWriter& writer(const RunInfo& run) = 0;
  // After the records were written (written false when writing failed):
  // the status of the run's end.
  virtual int finish(bool written, const CheckResult& result,
                     double seconds) = 0;
  // Memory ran out while writing: nothing of the output is kept.
  virtual void discard() {}
};

// The writer of the caller's: problems go into the result.
class CallerSink : public RecordSink {
 public:
  explicit CallerSink(RecordWriter& w) : given(w) {}
  void problem(CheckResult& result, const std::string& text) override {
    result.message = text;
  }
  RecordWriter& writer(const RunInfo&) override { return given; }
  int finish(bool written, const CheckResult&, double) override {
    return written ? SUCCESS : WRITE_FAILED;
  }

 private:
  RecordWriter& given;
};

// An output format onto its output file (or a GIS dataset): problems on
// standard error.
class FormatSink : public RecordSink {
 public:
  FormatSink(const OutputFormat& f, OutputFile& o,
             const OgrOutputOptions& dataset, RunContext& context)
      : format(f), out(o), dataset(dataset), context(context) {}

  void problem(CheckResult&, const std::string& text) override {
    fflush(context.info != nullptr ? context.info : stdout);
    fprintf(stderr, "crosslint: %s\n", text.c_str());
  }

  RecordWriter& writer(const RunInfo& run) override {
    context.beforeLine();  // the progress line goes before the report
    // Standard output cannot take back what it has received, so once it
    // has a byte of the report, writing must not allocate. The writers'
    // buffers are made before it, and the records of segment text take
    // none; but a near miss's texts, and a GIS source's locations scaled by
    // its grid step, take multiple-precision integers and strings (the
    // text report makes none of them but a near miss's measure). Such a
    // report is held in memory until it is complete.
    const bool scaled = run.grid != nullptr && run.grid->changesCoordinates();
    holding = out.isStdout() && !format.isDataset &&
              (run.nearMisses || (scaled && !format.carriesRunLines));
    if (holding && !held.open()) throw std::bad_alloc();
    made = format.isDataset
               ? std::unique_ptr<RecordWriter>(new OgrWriter(dataset))
               : format.make(holding ? held.stream() : out.stream);
    return *made;
  }

  int finish(bool written, const CheckResult& result, double seconds) override {
    if (holding && !held.complete()) throw std::bad_alloc();
    if (holding && written) written = held.passTo(stdout) == 0;
    if (!format.carriesRunLines) {
      context.logInfo("\n%" PRId64 " records written\n", result.numReported);
      context.logInfo("\nFocused time in seconds: %.2f\n", seconds);
    }
    if (!written)
      out.fail();
    else if (!out.commit())
      written = false;
    return written ? SUCCESS : WRITE_FAILED;
  }

  void discard() override { out.discard(); }

 private:
  const OutputFormat& format;
  OutputFile& out;
  const OgrOutputOptions& dataset;
  RunContext& context;
  bool holding = false;  // the report is held until it is complete
  HeldOutput held;
  std::unique_ptr<RecordWriter> made;
};

// What the pipeline is given besides the options: the run's context, the
// data, and for a set the caller filled, where its segments came from.
struct PipelineInput {
  RunContext& context;
  CheckData& data;
  bool filled = false;          // the set holds the caller's segments already
  const char* sourceName = "";  // for a filled set
  const SegSources* sources = nullptr;  // for a filled set, with grid
  const GridStep* grid = nullptr;       // for a filled set on a grid
  std::string crsWkt{};                 // for a filled set, its CRS
  // Records made elsewhere (merged tiles) for the filled set, in reading
  // order, with the positions of its segments in the whole source.
  SingularityList* records = nullptr;
  const std::vector<int64_t>* globalPos = nullptr;
};

// The one pipeline of every check: read (unless the set is filled), build
// the tree, analyse, keep the kinds asked for, order, write to the sink.
// A list that is missing or cut short, or records that could not all be
// kept, are never reported.
CheckResult runPipeline(const CheckOptions& o, PipelineInput in,
                        RecordSink& sink) {
  CheckResult result;
  std::string tileFault = tileProblem(o);
  if (!tileFault.empty()) {
    sink.problem(result, tileFault);
    result.status = BAD_RULE;
    return result;
  }
  CheckData& data = in.data;
  SegRtSet& segRtSet = data.segRtSet;
  const int numThreads = effectiveJobs(o.jobs);
  segRtSet.run = &in.context;
  segRtSet.packed = o.build == TreeBuild::PACK;
  segRtSet.numThreads = numThreads;
  IncidenceAnalysis& analysis = data.analysis;
  analysis.numThreads = numThreads;

  RunInfo run;
  run.numThreads = numThreads;
  run.workers = &in.context.workers;
  const std::string shownName =
      in.filled ? std::string(in.sourceName) : maskPasswords(o.inputName);
  run.sourceName = shownName.c_str();
  OgrReadInfo gisInfo;  // a GIS source's grid and CRS
  int status;
  if (in.filled) {
    static const SegSources noSources;
    run.grid = in.grid;
    run.crsWkt = in.crsWkt;
    if (in.grid != nullptr)
      run.sources = in.sources != nullptr ? in.sources : &noSources;
    status = in.records != nullptr ? SUCCESS : segRtSet.buildFromList();
  } else {
    InputFile opened;
    InputKind kind;
    if (!chooseInput(o.inputName, o.input, opened, &kind)) {
      result.status = READ_NO_MEMORY;
      return result;
    }
    const bool gis = kind == InputKind::OGR;
    std::string problem;
    status = readInput(o, opened, gis, segRtSet, data.sources, gisInfo, problem,
                       data.globalPos);
    if (!problem.empty()) {
      sink.problem(result, problem);
      result.status = status;
      return result;
    }
    if (gis) {
      run.sources = &data.sources;
      run.grid = &gisInfo.grid;
      run.crsWkt = gisInfo.crsWkt;
    }
  }
  // The near distance in steps of the grid the coordinates are on.
  analysis.nearDistance =
      run.grid != nullptr ? o.nearDistance.inSteps(run.grid->num, run.grid->den)
                          : o.nearDistance;
  double seconds = 0;
  if (in.records != nullptr)
    analysis.singularities.takeAll(*in.records);
  else if (status == SUCCESS)
    status = analysis.analyse(&seconds);
  if (status != SUCCESS) {
    if (status == STOPPED) result.message = stoppedMessage(in.context);
    result.status = status;
    return result;
  }
  if (o.tile.set) keepTileRecords(analysis.singularities, o.tile);
  SingularityList* reported = &analysis.singularities;
  if (!o.rules.empty()) {
    RuleInput rin;
    rin.rules = &o.rules;
    rin.segs = &segRtSet;
    rin.records = &analysis.singularities;
    rin.sources = run.sources;
    rin.grid = run.grid;
    rin.numThreads = numThreads;
    rin.context = &in.context;
    std::string problem;
    status = applyRules(rin, data.ruled, problem);
    if (status == BAD_RULE) {
      sink.problem(result, problem);
      result.status = status;
      return result;
    }
    if (status != SUCCESS) {
      if (status == STOPPED) result.message = stoppedMessage(in.context);
      result.status = status;
      return result;
    }
    for (size_t i = 0; i < o.rules.size(); ++i) {
      ReportRule r;
      r.name = o.rules[i].name();
      r.layerName = o.rules[i].layerName();
      r.kinds = o.rules[i].info().kinds & o.kinds;
      run.rules.push_back(r);
    }
    reported = &data.ruled;
  }
  SingularityList& records = *reported;
  records.keepKinds(o.kinds);
  if (o.rules.empty()) records.orderForReport();
  for (ReportRule& r : run.rules) r.numRecords = 0;
  for (const LkList<Singularity>::Node* n = records.head;
       n != nullptr && !run.rules.empty(); n = n->next)
    ++run.rules[(size_t)n->memb.rule].numRecords;
  result.numReported = records.numMembs;

  run.segs = &segRtSet;
  run.lines = &segRtSet.lines;
  run.globalPositions = in.globalPos != nullptr  ? in.globalPos
                        : data.globalPos.empty() ? nullptr
                                                 : &data.globalPos;
  run.numRecords = records.numMembs;
  run.focusedSeconds = seconds;
  run.quiet = o.quiet;
  run.nearMisses = o.nearDistance.isSet();
  for (const ReportRule& r : run.rules)
    for (RecordKind k : {RecordKind::UNDERSHOOT, RecordKind::OVERSHOOT})
      if (r.kinds & kindBit(k)) run.nearMisses = true;
  try {
    bool written = sink.writer(run).writeAll(records, run, numThreads) == 0;
    result.status = sink.finish(written, result, seconds);
  } catch (const std::bad_alloc&) {
    sink.discard();
    result.status = REPORT_NO_MEMORY;
  }
  return result;
}

// The data of a check, deleted or left to the process's exit as asked.
typedef std::unique_ptr<CheckData, CheckData::Release> CheckDataPtr;

// A check written to its output format: of its own input, or of the
// merged records of its tiles.
CheckResult runFormatted(const CheckOptions& o, MergedTiles* merged,
                         const char* sourceName, const GridStep* grid);

}  // namespace

OgrReadOptions ogrReadOptionsOf(const CheckOptions& o, RunContext* context) {
  OgrReadOptions read;
  read.context = context;
  read.source = o.inputName;
  read.layers = o.layers;
  read.where = o.where;
  read.grid = o.grid;
  return read;
}

CheckResult runCheck(const CheckOptions& o) {
  return runFormatted(o, nullptr, "", nullptr);
}

namespace {

CheckResult runFormatted(const CheckOptions& o, MergedTiles* merged,
                         const char* sourceName, const GridStep* grid) {
  CheckResult result;
  const OutputFormat* format = findOutputFormat(o.formatName);
  if (format == nullptr) {
    result.status = UNKNOWN_FORMAT;
    return result;
  }
  // Nothing is read, made or replaced when the output would destroy the
  // input.
  std::string clash =
      outputClashProblem(o.outputName, o.inputName, maskPasswords(o.inputName));
  if (!clash.empty()) {
    fprintf(stderr, "crosslint: %s\n", escapeControls(clash).c_str());
    result.status = WRITE_FAILED;
    return result;
  }
  OutputFile out;
  OgrOutputOptions dataset;
  if (format->isDataset) {
    // A dataset is made by its writer once the input's CRS is known; what
    // keeps it from being written is found before the run.
    dataset.driver = ogrDriverOf(o.formatName);
    dataset.path = o.outputName;
    dataset.overwrite = o.overwrite;
    dataset.kinds = o.kinds;
    for (const Rule& r : o.rules) dataset.ruleLayers.push_back(r.layerName());
    std::string problem = !ogrAvailable() ? o.outputName +
                                                ": GIS formats not available "
                                                "in this build"
                                          : ogrOutputProblem(dataset);
    if (problem.empty()) problem = ogrDriverProblem(dataset.driver);
    if (!problem.empty()) {
      fprintf(stderr, "crosslint: %s\n", escapeControls(problem).c_str());
      result.status = WRITE_FAILED;
      return result;
    }
  } else if (!out.open(o.outputName)) {
    result.status = WRITE_FAILED;
    return result;
  }
  RunStreams streams(o, *format, out);
  dataset.context = &streams.context;
  if (merged != nullptr) {
    CheckData data(merged->segs);
    FormatSink sink(*format, out, dataset, streams.context);
    PipelineInput in{streams.context, data};
    in.filled = true;
    in.sourceName = sourceName;
    in.sources = merged->gis ? &merged->sources : nullptr;
    in.grid = merged->gis ? &merged->grid : grid;
    in.crsWkt = merged->crsWkt;
    in.records = &merged->records;
    in.globalPos = &merged->globalPos;
    return runPipeline(o, in, sink);
  }
  CheckDataPtr data(new (std::nothrow) CheckData,
                    CheckData::Release{o.leaveMemoryToExit});
  if (data == nullptr) {
    result.status = READ_NO_MEMORY;
    return result;
  }
  FormatSink sink(*format, out, dataset, streams.context);
  return runPipeline(o, PipelineInput{streams.context, *data}, sink);
}

}  // namespace

CheckResult runCheck(const CheckOptions& o, RecordWriter& writer) {
  CheckDataPtr data(new (std::nothrow) CheckData,
                    CheckData::Release{o.leaveMemoryToExit});
  if (data == nullptr) {
    CheckResult result;
    result.status = READ_NO_MEMORY;
    return result;
  }
  WriterRunStreams streams(o, data->segRtSet);
  CallerSink sink(writer);
  return runPipeline(o, PipelineInput{streams.context, *data}, sink);
}

CheckResult runCheck(SegRtSet& segs, const CheckOptions& o,
                     RecordWriter& writer, const char* sourceName,
                     const SegSources* sources, const GridStep* grid,
                     const std::vector<int64_t>* globalPos) {
  WriterRunStreams streams(o, segs);
  CheckData data(segs);
  CallerSink sink(writer);
  PipelineInput in{streams.context, data};
  in.filled = true;
  in.sourceName = sourceName;
  in.sources = sources;
  in.grid = grid;
  in.globalPos = globalPos;
  return runPipeline(o, in, sink);
}

CheckResult writeMergedTiles(MergedTiles& merged, const CheckOptions& o,
                             RecordWriter* writer, const char* sourceName,
                             const GridStep* grid) {
  // The records are the tiles' own: the merged run has no tile of its own.
  CheckOptions whole = o;
  whole.tile = TileBox();
  if (writer == nullptr && (o.formatName == "svg" || o.formatName == "html")) {
    fprintf(stderr,
            "crosslint: --format=%s draws every segment and is not "
            "written from tiles\n",
            o.formatName.c_str());
    CheckResult refused;
    refused.status = BAD_RULE;
    return refused;
  }
  if (writer == nullptr) return runFormatted(whole, &merged, sourceName, grid);
  WriterRunStreams streams(whole, merged.segs);
  CheckData data(merged.segs);
  CallerSink sink(*writer);
  PipelineInput in{streams.context, data};
  in.filled = true;
  in.sourceName = sourceName;
  in.sources = merged.gis ? &merged.sources : nullptr;
  in.grid = merged.gis ? &merged.grid : grid;
  in.crsWkt = merged.crsWkt;
  in.records = &merged.records;
  in.globalPos = &merged.globalPos;
  return runPipeline(whole, in, sink);
}
