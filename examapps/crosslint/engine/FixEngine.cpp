#include "engine/FixEngine.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "WorkQueue.h"
#include "analysis/IncidenceAnalysis.h"
#include "analysis/SnapRounding.h"
#include "model/SegRtSet.h"
#include "readers/InputChoice.h"
#include "readers/SegTextReader.h"
#include "report/writers/OutputFile.h"
#include "report/writers/SegTextOut.h"
#include "report/writers/WriterSupport.h"

namespace {

struct StepName {
  const char* name;
  unsigned bit;
};
const StepName STEP_NAMES[] = {{"node", FIX_NODE}, {"dedup", FIX_DEDUP}};

void sayProblem(const std::string& text) {
  fflush(stdout);
  fprintf(stderr, "crosslint: %s\n", escapeControls(text).c_str());
}

typedef std::unordered_map<int64_t, std::vector<XyPointI>> InnerVertices;
typedef std::unordered_map<int64_t, std::vector<int32_t>> RepeatedPieces;

// Writes the pieces of every segment the check kept, in input order, each
// segment's in the order of its line, without the repeated ones.
bool writePieces(SegRtSet& segs, const InnerVertices& inner,
                 const RepeatedPieces& repeated, FILE* stream,
                 FixCounts& counts) {
  SegTextOut text(stream);
  std::vector<XyPointI> vertices;
  static const std::vector<XyPointI> none;
  static const std::vector<int32_t> kept;
  int marked = 0;  // removed segments passed
  ArIter<Seg> it(segs);
  while (it.next() == 0) {
    const Seg& s = *it.memb;
    if (marked < segs.numMarked && segs.marked[marked] == it.memb) {
      ++marked;
      continue;
    }
    ++counts.segmentsRead;
    const int64_t pos = listPosition(it.memb);
    auto in = inner.find(pos);
    const std::vector<XyPointI>& v = in == inner.end() ? none : in->second;
    auto rep = repeated.find(pos);
    const std::vector<int32_t>& dropped =
        rep == repeated.end() ? kept : rep->second;
    vertices.clear();
    vertices.push_back(s.start);
    vertices.insert(vertices.end(), v.begin(), v.end());
    vertices.push_back(s.end);
    if (s.reversed()) std::reverse(vertices.begin(), vertices.end());
    if (!v.empty()) {
      ++counts.segmentsSplit;
      counts.verticesAdded += (int64_t)v.size();
    }
    size_t nextDropped = 0;
    int32_t numWritten = 0;
    for (size_t k = 0; k + 1 < vertices.size(); ++k) {
      if (nextDropped < dropped.size() && dropped[nextDropped] == (int32_t)k) {
        ++nextDropped;
        ++counts.piecesDropped;
        continue;
      }
      if (!text.write(vertices[k], vertices[k + 1])) return false;
      ++numWritten;
    }
    if (numWritten == 0) ++counts.linesDropped;
    counts.segmentsWritten += numWritten;
  }
  return text.flush();
}

}  // namespace

bool parseFixSteps(const std::string& text, unsigned* steps, std::string* bad) {
  unsigned set = 0;
  size_t from = 0;
  for (;;) {
    size_t comma = text.find(',', from);
    std::string name = text.substr(from, comma - from);
    unsigned bit = 0;
    for (const StepName& s : STEP_NAMES)
      if (name == s.name) bit = s.bit;
    if (bit == 0) {
      *bad = name;
      return false;
    }
    set |= bit;
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  *steps = set;
  return true;
}

std::string fixOptionsProblem(const CheckOptions& check, const FixOptions&) {
  if (check.outputName.compare(0, 3, "PG:") == 0)
    return check.outputName +
           ": a fix is written to a file; load it into PostGIS with ogr2ogr";
  if (check.formatName != "text")
    return "-f " + check.formatName +
           ": a fix of segment text writes segment text";
  if (!check.rules.empty())
    return "--rule: a fix mends every crossing, whatever the rules";
  return "";
}

CheckResult runFix(const CheckOptions& o, const FixOptions& fix,
                   FixCounts* countsOut) {
  CheckResult result;
  FixCounts counts;
  std::string problem = fixOptionsProblem(o, fix);
  if (problem.empty())
    problem = outputClashProblem(o.outputName, o.inputName,
                                 maskPasswords(o.inputName));
  if (!problem.empty()) {
    sayProblem(problem);
    result.status = WRITE_FAILED;
    return result;
  }
  InputFile opened;
  InputKind kind;
  if (!chooseInput(o.inputName, o.input, opened, &kind)) {
    result.status = READ_NO_MEMORY;
    return result;
  }
  if (kind == InputKind::OGR) {
    sayProblem(maskPasswords(o.inputName) +
               ": a fix takes segment text in this version");
    result.status = WRITE_FAILED;
    return result;
  }
  // Made first: an output that cannot be made stops the run before it
  // reads.
  OutputFile out;
  if (!out.open(o.outputName)) {
    result.status = WRITE_FAILED;
    return result;
  }
  const int numThreads = effectiveJobs(o.jobs);
  RunContext context(o.quiet ? nullptr : stderr, stderr);
  std::unique_ptr<SegRtSet> segsOwned(new (std::nothrow) SegRtSet);
  if (!segsOwned) {
    result.status = READ_NO_MEMORY;
    return result;
  }
  SegRtSet& segs = *segsOwned;
  segs.run = &context;
  segs.packed = o.build == TreeBuild::PACK;
  segs.numThreads = numThreads;
  int status = buildFromText(segs, o.inputName.c_str(), &opened);
  IncidenceAnalysis analysis(segs);
  analysis.numThreads = numThreads;
  double seconds = 0;
  if (status == SUCCESS) status = analysis.analyse(&seconds);
  InnerVertices inner;
  RepeatedPieces repeated;
  if (status == SUCCESS) {
    context.startTiming();
    try {
      if (fix.steps & FIX_NODE) {
        context.logInfo("Rounding onto the grid...\n");
        SnapRounding rounding;
        rounding.numThreads = numThreads;
        status = rounding.run(segs, analysis.singularities, context);
        inner.swap(rounding.inner);
        counts.crossingPixels = rounding.numCrossingPixels;
        counts.addedPixels = rounding.numAddedPixels;
        counts.rounds = rounding.numRounds;
      } else if (fix.steps & FIX_DEDUP) {
        splitCoalescences(analysis.singularities, inner);
      }
      if (status == SUCCESS && (fix.steps & FIX_DEDUP))
        repeated = repeatedPieces(segs, analysis.singularities, inner);
    } catch (const std::bad_alloc&) {
      status = ANALYSIS_NO_MEMORY;
    }
  }
  if (status != SUCCESS) {
    if (status == STOPPED)
      result.message = std::string("stopped while ") + context.stoppedPhase();
    result.status = status;
    return result;
  }
  bool written;
  try {
    written = writePieces(segs, inner, repeated, out.stream, counts);
  } catch (const std::bad_alloc&) {
    out.discard();
    result.status = REPORT_NO_MEMORY;
    return result;
  }
  if (!written)
    out.fail();
  else if (!out.commit())
    written = false;
  if (!written) {
    result.status = WRITE_FAILED;
    return result;
  }
  if (fix.steps & FIX_NODE)
    context.logInfo("node: %" PRId64 " crossings rounded, %" PRId64
                    " pixels added in %d rounds; %" PRId64
                    " segments split, %" PRId64 " vertices added\n",
                    counts.crossingPixels, counts.addedPixels, counts.rounds,
                    counts.segmentsSplit, counts.verticesAdded);
  if (fix.steps & FIX_DEDUP)
    context.logInfo("dedup: %" PRId64 " repeated segments dropped, %" PRId64
                    " lines emptied and dropped\n",
                    counts.piecesDropped, counts.linesDropped);
  context.logInfo("%" PRId64 " segments written in %.2f seconds\n",
                  counts.segmentsWritten, context.elapsedSeconds());
  result.numReported = counts.segmentsWritten;
  if (countsOut != nullptr) *countsOut = counts;
  return result;
}
