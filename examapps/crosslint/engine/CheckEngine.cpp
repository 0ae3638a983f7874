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
// segment sources and grid go to sources and info, and the near distance in
// grid steps to nearSteps. SUCCESS, or the status of the reading (with
// problem set when a GIS source could not be read or the near distance is no
// whole number of its grid steps) or of the building.
int readInput(const CheckOptions& o, InputFile& opened, bool gis,
              SegRtSet& segRtSet, SegSources& sources, OgrReadInfo& info,
              uint32_t* nearSteps, std::string& problem) {
  *nearSteps = o.nearDistance;
  if (!gis) return buildFromText(segRtSet, o.inputName.c_str(), &opened);
  OgrReadOptions read;
  read.context = segRtSet.run;
  read.source = o.inputName;
  read.layers = o.layers;
  read.where = o.where;
  read.grid = o.grid;
  int status = readOgrSource(read, segRtSet, sources, info);
  // Memory run out is said as for a segment file.
  if (status == READ_NO_MEMORY) return status;
  if (status != SUCCESS) {
    problem = info.message;
    return status == NO_GIS_SUPPORT ? CANNOT_OPEN : status;
  }
  if (o.nearDistance > 0 && !o.nearInGridSteps &&
      distanceInGridSteps(o.nearDistance, 1, info.grid, nearSteps) !=
          GridDistance::WHOLE) {
    problem = "--near=" + std::to_string(o.nearDistance) +
              " is not a whole number of grid steps of " + info.grid.text +
              ", up to 4294967295; choose D or --grid to make it one";
    return NEAR_OFF_GRID;
  }
  return segRtSet.buildFromList();
}

// What a check holds from reading to writing: the segments and their tree,
// the records and a GIS source's references.
struct CheckData {
  SegRtSet segRtSet;
  IncidenceAnalysis analysis{segRtSet};
  SegSources sources;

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

// Analyses the built set and hands the records to writer.
CheckResult analyseAndWrite(SegRtSet& segRtSet, const CheckOptions& o,
                            RecordWriter& writer, const char* sourceName,
                            const SegSources* sources, const GridStep* grid,
                            const std::string& crsWkt) {
  CheckResult result;
  IncidenceAnalysis analysis(segRtSet);
  analysis.nearDistance = o.nearDistance;
  analysis.numThreads = effectiveJobs(o.jobs);
  double seconds = 0;
  result.status = analysis.analyse(&seconds);
  if (result.status == STOPPED) result.message = stoppedMessage(*segRtSet.run);
  if (result.status != SUCCESS) return result;
  SingularityList& records = analysis.singularities;
  keepKinds(records, o.kinds);
  records.orderForReport();
  result.numReported = records.numMembs;

  RunInfo run;
  run.sourceName = sourceName;
  run.sources = sources;
  run.grid = grid;
  run.crsWkt = crsWkt;
  run.segs = &segRtSet;
  run.lines = &segRtSet.lines;
  run.numRecords = records.numMembs;
  run.focusedSeconds = seconds;
  run.quiet = o.quiet;
  run.nearMisses = o.nearDistance > 0;
  try {
    if (writeRecords(records, run, writer) != 0) result.status = WRITE_FAILED;
  } catch (const std::bad_alloc&) {
    result.status = REPORT_NO_MEMORY;
  }
  return result;
}

}  // namespace

void keepKinds(SingularityList& list, KindSet kinds) {
  if (kinds == ALL_KINDS) return;
  list.stretchStarts.clear();  // some of them go
  typedef LkList<Singularity>::Node Node;
  Node* tail = nullptr;
  int32_t count = 0;
  for (Node* node = list.head; node != nullptr; node = node->next) {
    if ((kindBit(node->memb.recordKind()) & kinds) == 0) continue;
    if (tail)
      tail->next = node;
    else
      list.head = node;
    tail = node;
    ++count;
  }
  if (tail)
    tail->next = nullptr;
  else
    list.head = nullptr;
  list.tail = tail;
  list.numMembs = count;
}

int writeRecords(const SingularityList& list, const RunInfo& run,
                 RecordWriter& writer) {
  if (writer.begin(run) != 0) return -1;
  RecordBuilder builder(run.lines);
  if (run.sources != nullptr) builder.setSources(run.sources, *run.grid);
  bool fields = writer.needsFields();
  int64_t n = 0;
  for (const LkList<Singularity>::Node* node = list.head; node != nullptr;
       node = node->next) {
    // Records sit in memory in the order of their making, not in list
    // order: fetch the next one while this one is written.
    if (node->next != nullptr) __builtin_prefetch(node->next);
    if (writer.record(builder.make(node->memb, ++n, fields)) != 0) return -1;
  }
  return writer.end();
}

namespace {

// Reports above this many records are formatted in parallel pieces.
constexpr int32_t PARALLEL_TEXT_MIN_RECORDS = 100000;
// Records per piece, and pieces formatted before they are written.
constexpr int32_t TEXT_PIECE_RECORDS = 4096;
constexpr int TEXT_PIECES_PER_THREAD = 2;

// writeRecords for the text report on numThreads threads: rounds of pieces
// are formatted at once into their own buffers, then written in list order,
// so that only a few pieces are held. Every buffer is made before the
// heading: once the report has begun nothing is allocated, so that memory
// running out cannot cut it short. A piece that fills its buffer (a stretch
// ends at a run's end, so it may hold more than TEXT_PIECE_RECORDS records)
// leaves the rest to the writing thread, and a round whose threads cannot
// be started (or whose near misses' measures find no memory) is formatted
// there whole. Throws bad_alloc (a measure's memory); -1 when writing
// failed.
int writeTextInPieces(const SingularityList& list, const RunInfo& run,
                      TextWriter& writer, int numThreads) {
  typedef LkList<Singularity>::Node Node;
  const std::vector<Node*>& stretches = list.stretchStarts;
  const int64_t numPieces =
      !stretches.empty()
          ? (int64_t)stretches.size()
          : (list.numMembs + TEXT_PIECE_RECORDS - 1) / TEXT_PIECE_RECORDS;
  const int64_t perRound =
      std::min((int64_t)numThreads * TEXT_PIECES_PER_THREAD, numPieces);
  const size_t lineRoom = Singularity::MAX_LINE_LEN + 1;
  const size_t room = (size_t)TEXT_PIECE_RECORDS * lineRoom;
  std::vector<std::unique_ptr<char[]>> texts((size_t)perRound);
  for (std::unique_ptr<char[]>& t : texts) t.reset(new char[room]);
  std::vector<size_t> used((size_t)perRound);
  std::vector<const Node*> rest((size_t)perRound);  // the unformatted part
  std::vector<const Node*> starts;  // first node of each piece of a round
  starts.reserve((size_t)perRound);
  if (writer.begin(run) != 0) return -1;
  // Lines formatted here go through the writer's own buffer.
  auto writeSerially = [&](const Node* n, const Node* stop) {
    RecordView view;
    for (; n != stop; n = n->next) {
      view.record = &n->memb;
      if (writer.record(view) != 0) return -1;
    }
    return 0;
  };
  // The pieces are the list's marked stretches when it has them; else they
  // are found by walking it.
  size_t nextStretch = 1;
  const Node* node = list.head;
  while (node != nullptr) {
    starts.clear();
    for (int64_t p = 0; p < perRound && node != nullptr; ++p) {
      starts.push_back(node);
      if (!stretches.empty()) {
        node =
            nextStretch < stretches.size() ? stretches[nextStretch++] : nullptr;
        continue;
      }
      for (int32_t i = 0; i < TEXT_PIECE_RECORDS && node != nullptr; ++i)
        node = node->next;
    }
    const Node* roundEnd = node;
    int status =
        runPieces(numThreads, (int64_t)starts.size(), [&](int, int64_t p) {
          const Node* n = starts[(size_t)p];
          const Node* stop =
              (size_t)p + 1 < starts.size() ? starts[(size_t)p + 1] : roundEnd;
          char* text = texts[(size_t)p].get();
          char* end = text;
          try {
            // A near miss's measure may take multiple-precision integers.
            for (; n != stop && (size_t)(end - text) <= room - lineRoom;
                 n = n->next)
              end = TextWriter::formatLine(n->memb, end);
          } catch (const std::bad_alloc&) {
            return -1;
          }
          used[(size_t)p] = (size_t)(end - text);
          rest[(size_t)p] = n;
          return 0;
        });
    if (status != 0) {
      if (writeSerially(starts[0], roundEnd) != 0) return -1;
      continue;
    }
    for (size_t p = 0; p < starts.size(); ++p) {
      const Node* stop = p + 1 < starts.size() ? starts[p + 1] : roundEnd;
      if (writer.writeFormatted(texts[p].get(), used[p]) != 0 ||
          writeSerially(rest[p], stop) != 0)
        return -1;
    }
  }
  return writer.end();
}

}  // namespace

CheckResult runCheck(const CheckOptions& o) {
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

  const int numThreads = effectiveJobs(o.jobs);
  std::unique_ptr<CheckData, CheckData::Release> data(
      new (std::nothrow) CheckData, CheckData::Release{o.leaveMemoryToExit});
  if (data == nullptr) {
    result.status = READ_NO_MEMORY;
    return result;
  }
  SegRtSet& segRtSet = data->segRtSet;
  segRtSet.run = &streams.context;
  segRtSet.packed = o.build == TreeBuild::PACK;
  segRtSet.numThreads = numThreads;
  IncidenceAnalysis& analysis = data->analysis;
  analysis.numThreads = numThreads;
  SegSources& sources = data->sources;
  OgrReadInfo gisInfo;
  InputFile opened;
  InputKind kind;
  if (!chooseInput(o.inputName, o.input, opened, &kind)) {
    result.status = READ_NO_MEMORY;
    return result;
  }
  bool gis = kind == InputKind::OGR;
  std::string problem;
  uint32_t nearSteps = 0;
  int status = readInput(o, opened, gis, segRtSet, sources, gisInfo, &nearSteps,
                         problem);
  analysis.nearDistance = nearSteps;
  if (!problem.empty()) {
    fflush(streams.context.info != nullptr ? streams.context.info : stdout);
    fprintf(stderr, "crosslint: %s\n", problem.c_str());
    result.status = status;
    return result;
  }
  // A list that is missing or cut short, or records that could not all be
  // kept, are never reported.
  double seconds = 0;
  if (status == SUCCESS) status = analysis.analyse(&seconds);
  if (status != SUCCESS) {
    if (status == STOPPED) result.message = stoppedMessage(streams.context);
    result.status = status;
    return result;
  }
  SingularityList& records = analysis.singularities;
  keepKinds(records, o.kinds);
  records.orderForReport();
  result.numReported = records.numMembs;
  streams.context.beforeLine();

  RunInfo run;
  const std::string shownName = maskPasswords(o.inputName);
  run.sourceName = shownName.c_str();
  if (gis) {
    run.sources = &sources;
    run.grid = &gisInfo.grid;
    run.crsWkt = gisInfo.crsWkt;
  }
  run.segs = &segRtSet;
  run.lines = &segRtSet.lines;
  run.numRecords = records.numMembs;
  run.focusedSeconds = seconds;
  run.quiet = o.quiet;
  run.nearMisses = o.nearDistance > 0;
  bool written;
  // Standard output cannot take back what it has received, so once it has
  // a byte of the report, writing must not allocate. The writers' buffers
  // are made before it, and the records of segment text take none; but a
  // near miss's texts, and a GIS source's locations scaled by its grid step,
  // take multiple-precision integers and strings (the text report makes
  // none of them but a near miss's measure). Such a report is held in
  // memory until it is complete.
  const bool scaled = gis && (gisInfo.grid.num != 1 || gisInfo.grid.den != 1);
  const bool holding = out.isStdout() && !format->isDataset &&
                       (run.nearMisses || (scaled && !format->carriesRunLines));
  HeldOutput held;
  try {
    if (holding && !held.open()) throw std::bad_alloc();
    std::unique_ptr<RecordWriter> writer =
        format->isDataset
            ? std::unique_ptr<RecordWriter>(new OgrWriter(dataset))
            : format->make(holding ? held.stream() : out.stream);
    TextWriter* text = dynamic_cast<TextWriter*>(writer.get());
    if (text != nullptr && numThreads > 1 &&
        records.numMembs > PARALLEL_TEXT_MIN_RECORDS)
      written = writeTextInPieces(records, run, *text, numThreads) == 0;
    else
      written = writeRecords(records, run, *writer) == 0;
    if (holding && !held.complete()) throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
    out.discard();
    result.status = REPORT_NO_MEMORY;
    return result;
  }
  if (holding && written) written = held.passTo(stdout) == 0;
  if (!format->carriesRunLines) {
    streams.context.logInfo("\n%" PRId64 " records written\n",
                            result.numReported);
    streams.context.logInfo("\nFocused time in seconds: %.2f\n", seconds);
  }
  if (!written)
    out.fail();
  else if (!out.commit())
    written = false;
  if (!written) result.status = WRITE_FAILED;
  return result;
}

CheckResult runCheck(const CheckOptions& o, RecordWriter& writer) {
  SegRtSet segRtSet;
  WriterRunStreams streams(o, segRtSet);
  segRtSet.packed = o.build == TreeBuild::PACK;
  segRtSet.numThreads = effectiveJobs(o.jobs);
  SegSources sources;
  OgrReadInfo gisInfo;
  CheckResult result;
  InputFile opened;
  InputKind kind;
  if (!chooseInput(o.inputName, o.input, opened, &kind)) {
    result.status = READ_NO_MEMORY;
    return result;
  }
  bool gis = kind == InputKind::OGR;
  uint32_t nearSteps = 0;
  result.status = readInput(o, opened, gis, segRtSet, sources, gisInfo,
                            &nearSteps, result.message);
  if (result.status == STOPPED)
    result.message = stoppedMessage(streams.context);
  if (result.status != SUCCESS) return result;
  CheckOptions analysed = o;
  analysed.nearDistance = nearSteps;
  const std::string shownName = maskPasswords(o.inputName);
  if (!gis)
    return analyseAndWrite(segRtSet, analysed, writer, shownName.c_str(),
                           nullptr, nullptr, std::string());
  return analyseAndWrite(segRtSet, analysed, writer, shownName.c_str(),
                         &sources, &gisInfo.grid, gisInfo.crsWkt);
}

CheckResult runCheck(SegRtSet& segs, const CheckOptions& o,
                     RecordWriter& writer, const char* sourceName,
                     const SegSources* sources, const GridStep* grid) {
  WriterRunStreams streams(o, segs);
  static const SegSources noSources;
  if (grid != nullptr && sources == nullptr) sources = &noSources;
  CheckResult result;
  segs.packed = o.build == TreeBuild::PACK;
  segs.numThreads = effectiveJobs(o.jobs);
  result.status = segs.buildFromList();
  if (result.status == STOPPED)
    result.message = stoppedMessage(streams.context);
  if (result.status != SUCCESS) return result;
  return analyseAndWrite(segs, o, writer, sourceName,
                         grid != nullptr ? sources : nullptr, grid,
                         std::string());
}
