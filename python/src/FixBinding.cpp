// tarvo.fix: the rows of a network with their sources mended as crosslint's
// fix mends a GIS source, the mended parts handed back as arrays instead
// of written. Arguments are taken as tarvo.check takes them; the fix runs
// without the interpreter's lock.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "PyArgs.h"
#include "PyCheck.h"
#include "WorkQueue.h"
#include "engine/FixEngine.h"
#include "model/SegRtSet.h"
#include "readers/SegSources.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace tarvopy {

// CheckBinding.cpp
void takeSegmentRows(py::handle segments, py::handle grid, py::handle refs,
                     py::handle layers, py::handle crs, SegmentRows& rows,
                     GridStep* gridOut, std::vector<std::string>& layerNames,
                     py::object keep[2]);
// fix() holds the returned pointer until it returns, so whatever it owns outlives the run that may
// call the progress function set in options.
std::shared_ptr<void> takeProgressOf(py::handle progress,
                                     CheckOptions& options);
int jobsOf(py::handle jobs);
py::object stoppedError();

namespace {

// A fix of rows: the engine's status, the parts and the grid they are on.
struct FixRun {
  int status = SUCCESS;
  // Filled only when status is STOPPED; fix() puts it into the text of the exception.
  std::string stoppedPhase;
  FixCounts counts;
  std::vector<FixedPart> parts;
  // The grid as loadRows leaves it, possibly with a moved origin. partsDict needs this one, not
  // the caller's, to turn grid units back into source coordinates.
  GridStep grid;
};

// Touches nothing of the interpreter.
FixRun fixRows(const SegmentRows& rows, const CheckOptions& o,
               const FixOptions& fix, std::string& problem) {
  FixRun run;
  // Serves only to bring back the status loadRows sets when memory runs out; its table stays
  // unused here.
  CheckRun loaded;
  std::unique_ptr<SegRtSet> set;
  std::unique_ptr<SegSources> sources;
  try {
    // Loading skips rows whose ends fall on the same grid point, and may take the rows a second
    // time from another origin when a real coordinate does not fit in 32 bits. A bad row is told
    // through problem, not through the status, so fix() has to look at problem first.
    if (!loadRows(rows, run.grid, set, sources, loaded, problem)) {
      run.status = loaded.result.status;
      return run;
    }
  } catch (const std::bad_alloc&) {
    run.status = READ_NO_MEMORY;
    return run;
  }
  // Each fix has its own run context: fixes and checks on other threads
  // run at the same time.
  RunContext context(nullptr, nullptr);
  context.progress = o.progressFunc;
  context.progressData = o.progressData;
  const int numThreads = effectiveJobs(o.jobs);
  // The set borrows a context that lives on this stack frame. The context is declared after the
  // set and so is destroyed before it, which is why the pointer is cleared before returning.
  set->run = &context;
  set->packed = o.build == TreeBuild::PACK;
  set->numThreads = numThreads;
  try {
    // The list loadRows filled must be built before the fix runs on the set; any status but
    // SUCCESS skips the fix and goes back to fix() as it is.
    run.status = set->buildFromList();
    // The snap distance is in source units; the fix measures in steps.
    FixOptions onGrid = fix;
    // The distance is converted only when snapping is asked for. On a grid step of 0.5, a snap of
    // 2.5 source units becomes 5 steps.
    if (fix.steps & FIX_SNAP)
      onGrid.snapDistance =
          fix.snapDistance.inSteps(run.grid.num, run.grid.den);
    if (run.status == SUCCESS)
      run.status = fixSourcedSegments(*set, *sources, onGrid, numThreads,
                                      run.parts, run.counts);
  } catch (const std::bad_alloc&) {
    // Parts may be half filled here; fix() throws on this status, so they never reach partsDict.
    run.status = ANALYSIS_NO_MEMORY;
  }
  // Copied now because the context ends with this function.
  if (run.status == STOPPED) run.stoppedPhase = context.stoppedPhase();
  set->run = nullptr;
  return run;
}

// The steps: crosslint's --fix text ("node,dedup,break") or a sequence of
// step names.
FixOptions takeSteps(py::handle steps) {
  std::string text;
  // Text has to be told apart before the loop below: a str is itself iterable and would be taken
  // as one step per character.
  if (PyUnicode_Check(steps.ptr()) || PyBytes_Check(steps.ptr())) {
    text = textValue(steps, "steps");
  } else {
    // The names are joined into the command line's form, so both kinds of argument go through one
    // parser: ["snap=2.5", "node"] becomes "snap=2.5,node".
    for (py::handle s : steps)
      text += (text.empty() ? "" : ",") + textValue(s, "steps: a step");
  }
  FixOptions fix;
  std::string problem;
  if (!parseFixSteps(text, &fix, &problem)) {
    // The command line's words, without its option's name.
    if (problem.compare(0, 7, "--fix: ") == 0) problem.erase(0, 7);
    throw py::value_error("steps: " + problem);
  }
  return fix;
}

// Creates Python objects, so the interpreter's lock must be held.
py::dict partsDict(const FixRun& run) {
  const std::vector<FixedPart>& parts = run.parts;
  // offsets starts with a 0 and gains one end per part, giving P + 1 entries; with no parts it is
  // just [0].
  std::vector<int64_t> layer, fid, part, offsets(1, 0), dropped;
  std::vector<int64_t> lines;  // rows part, first, last
  std::vector<uint8_t> ring;
  int64_t numVertices = 0;
  // Counting first lets xy be allocated once at its final size and filled in place through a
  // running pointer.
  for (const FixedPart& p : parts) numVertices += (int64_t)p.vertices.size();
  py::array_t<double> xy({(py::ssize_t)numVertices, (py::ssize_t)2});
  double* at = xy.mutable_data();
  int64_t cuts = 0;
  for (size_t k = 0; k < parts.size(); ++k) {
    const FixedPart& p = parts[k];
    layer.push_back(p.layerIdx);
    fid.push_back(p.fid);
    part.push_back(p.part);
    dropped.push_back((int64_t)p.dropped.size());
    ring.push_back(fixedRingHolds(p) ? 1 : 0);
    // Lines come as vertex indices within their part, and base shifts them to rows of xy. With
    // parts of 5 and 3 vertices, offsets become 0, 5, 8, and a line from 0 to 2 in the second part
    // is stored as 1, 5, 7.
    const int64_t base = offsets.back();
    for (const auto& r : fixedLines(p, &cuts)) {
      lines.push_back((int64_t)k);
      lines.push_back(base + (int64_t)r.first);
      lines.push_back(base + (int64_t)r.second);
    }
    for (const XyPointI& v : p.vertices) {
      *at++ = fixedSourceValue(run.grid, v.x, run.grid.originX);
      *at++ = fixedSourceValue(run.grid, v.y, run.grid.originY);
    }
    offsets.push_back(base + (int64_t)p.vertices.size());
  }
  py::dict d;
  d["layer"] = numbers(layer);
  d["fid"] = numbers(fid);
  d["part"] = numbers(part);
  d["offsets"] = numbers(offsets);
  d["xy"] = xy;
  py::array_t<int64_t> lineRows = numbers(lines);
  // lines holds three values per line, so the division is exact; no lines give an array of shape
  // (0, 3).
  d["lines"] =
      lineRows.reshape({(py::ssize_t)lines.size() / 3, (py::ssize_t)3});
  // Copied one by one because numbers() would keep the uint8 type, and Python is to see a bool
  // array.
  py::array_t<bool> holds((py::ssize_t)ring.size());
  for (size_t k = 0; k < ring.size(); ++k) holds.mutable_data()[k] = ring[k];
  d["ring"] = holds;
  d["dropped"] = numbers(dropped);
  const FixCounts& c = run.counts;
  py::dict counts;
  counts["segments_read"] = c.segmentsRead;
  counts["undershoots_closed"] = c.undershootsClosed;
  counts["overshoots_trimmed"] = c.overshootsTrimmed;
  counts["segments_collapsed"] = c.segmentsCollapsed;
  counts["segments_written"] = c.segmentsWritten;
  counts["segments_split"] = c.segmentsSplit;
  counts["vertices_added"] = c.verticesAdded;
  counts["crossing_pixels"] = c.crossingPixels;
  counts["added_pixels"] = c.addedPixels;
  counts["rounds"] = c.rounds;
  counts["pieces_dropped"] = c.piecesDropped;
  d["counts"] = counts;
  return d;
}

py::dict fix(py::handle segments, py::handle steps, py::handle refs,
             py::handle layers, py::handle crs, py::handle grid,
             py::handle jobs, py::handle progress) {
  // The binding gives refs a default of None, so its absence is refused here, before any argument
  // is read.
  if (refs.is_none())
    throw py::type_error(
        "fix needs refs=, where each row came from (layer, fid, part, "
        "vertex), and layers=: the mended parts are those of the features");
  FixOptions fixOptions = takeSteps(steps);
  CheckOptions options;
  options.quiet = true;
  options.jobs = jobsOf(jobs);
  std::shared_ptr<void> told = takeProgressOf(progress, options);
  SegmentRows rows;
  GridStep gridStep;
  std::vector<std::string> layerNames;
  // The rows refer to their coordinates, refs, grid and layer names by pointer. What those point
  // at must stay alive until fixRows returns, so these locals stay outside the unlocked block.
  py::object keep[2];
  takeSegmentRows(segments, grid, refs, layers, crs, rows, &gridStep,
                  layerNames, keep);
  FixRun run;
  std::string problem;
  {
    // The inner scope ends the release: the lock is held again before the error checks and
    // partsDict use the interpreter.
    py::gil_scoped_release unlocked;
    run = fixRows(rows, options, fixOptions, problem);
  }
  // What the progress function raised, as it raised it.
  if (PyErr_Occurred()) throw py::error_already_set();
  // Tested before the status, since a bad row sets problem and need not leave a telling status.
  if (!problem.empty()) throw py::value_error(problem);
  switch (run.status) {
    case SUCCESS:
      break;
    case STOPPED:
      PyErr_SetString(stoppedError().ptr(),
                      ("fix stopped while " + run.stoppedPhase).c_str());
      throw py::error_already_set();
    // Running out of memory in any phase becomes one exception, which pybind11 raises as
    // MemoryError.
    case READ_NO_MEMORY:
    case INSERT_FAILED:
    case ANALYSIS_NO_MEMORY:
    case REPORT_NO_MEMORY:
      throw std::bad_alloc();
    default:
      throw std::runtime_error("the fix failed with status " +
                               std::to_string(run.status));
  }
  return partsDict(run);
}

const char* const kFixDoc =
    R"(Mends line segments with their sources as crosslint's --fix mends a GIS source.

segments, refs, layers, crs, grid, jobs, progress: as for check; refs and
layers are needed (the parts mended are those of the features the rows
came from). Rows of one part follow each other, in vertex order, as a GIS
source reads them.

steps: crosslint's --fix text, such as "node,dedup,break", or a sequence of
step names ["snap=2.5", "node", "dedup", "break"]. snap=D moves a free end
that stops short of a segment, or runs just past a crossing, by at most D
source units onto it; node rounds the network onto the grid so that every
crossing, T and shared stretch is a vertex; dedup drops repeated pieces,
keeping the one read first; break cuts lines where three or more pieces
end. progress is told of the phases "building", "analysing" and (with
node) "rounding"; returning False raises tarvo.CheckStopped.

Returns a dict: per mended part, in reading order, layer (index into
layers), fid and part (as in refs), ring (bool: as a polygon's ring it
still holds, closed with 3 distinct vertices; a polygon with a ring that
does not is dropped) and dropped (the number of pieces dropped as repeats);
offsets (P + 1 indices into xy: part k's vertices are xy[offsets[k]:
offsets[k + 1]]); xy, the (M, 2) vertices in source units, each the grid
point's exact decimal read as the nearest double; lines, an (L, 3) array of
rows part, first, last: the lines a part of a line gives, xy[first:last + 1],
cut at its dropped pieces and its breaks; counts, a dict of segments_read,
undershoots_closed, overshoots_trimmed, segments_collapsed,
segments_written, segments_split, vertices_added, crossing_pixels,
added_pixels, rounds and pieces_dropped. A part of a feature missing from
the parts collapsed to a point. The geometries of crosslint's output are
made of them: a line's lines, a polygon's rings when each holds.)";

}  // namespace

void bindFix(py::module_& m) {
  // The names bind to the parameters of fix() by position, so both lists must keep the same order.
  // Everything after steps is keyword-only.
  m.def("fix", &fix, "segments"_a, "steps"_a, py::kw_only(),
        "refs"_a = py::none(), "layers"_a = py::none(), "crs"_a = py::none(),
        "grid"_a = py::none(), "jobs"_a = 0, "progress"_a = py::none(),
        kFixDoc);
}

}  // namespace tarvopy
