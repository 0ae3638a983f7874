// Fix mode: the network read as for a check, mended and written back
// instead of reported. The steps run in one order whatever the order
// written: snap (a free end that stops short of a segment or runs just
// past a crossing, within a distance, is moved onto it), node (snap
// rounding onto the grid, analysis/SnapRounding.h), dedup (a repeated
// piece keeps the copy read first), then break (a line is cut where three
// or more segment ends meet).
#ifndef CROSSLINT_FIXENGINE_H
#define CROSSLINT_FIXENGINE_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine/CheckEngine.h"
#include "report/writers/FixLog.h"
#include "report/writers/OgrFixWriter.h"

// The steps of a fix, as bits.
enum FixStep : unsigned {
  FIX_NODE = 1,   // every crossing, T and shared stretch end a vertex
  FIX_DEDUP = 2,  // repeated segments and pieces kept once
  FIX_SNAP = 4,   // free ends within a distance moved onto what they miss
  FIX_BREAK = 8,  // lines cut where three or more segment ends meet
};

struct FixOptions {
  unsigned steps = 0;      // FixStep bits; none: no fix (a check)
  std::string logName;     // the change log, .csv or .geojson; empty: none
  NearLimit snapDistance;  // for FIX_SNAP, in source units
};

// Parses a comma-separated list of steps ("node", "dedup", "break",
// "snap=D" with D
// as --near takes it) into fix; false with what is wrong, in one line.
bool parseFixSteps(const std::string& text, FixOptions* fix,
                   std::string* problem);

// Why a fix cannot run with these options, in one line; empty when it can.
std::string fixOptionsProblem(const CheckOptions& check, const FixOptions& fix);

// What a fix did.
struct FixCounts {
  int64_t undershootsClosed = 0;  // free ends moved onto a segment
  int64_t overshootsTrimmed = 0;  // free ends moved back to a crossing
  int64_t segmentsCollapsed = 0;  // segments left a point by snap, dropped
  int64_t segmentsRead = 0;       // segments of the input kept by the check
  int64_t segmentsWritten = 0;    // pieces written
  int64_t segmentsSplit = 0;      // input segments given inner vertices
  int64_t verticesAdded = 0;      // inner vertices over all segments
  int64_t crossingPixels = 0;     // hot pixels of crossings
  int64_t addedPixels = 0;        // pixels made hot to keep the result stable
  int rounds = 0;                 // passes of the rounding
  int64_t piecesDropped = 0;      // repeated pieces not written
  int64_t linesDropped = 0;       // input lines left with no piece
  // Of a GIS source: features written, vertices a line was cut at and
  // features that cutting made, polygons dropped as a ring collapsed.
  int64_t featuresWritten = 0;
  int64_t breakVertices = 0;
  int64_t piecesMade = 0;
  int64_t polygonsCollapsed = 0;
};

class SegSources;

// The fix of a network read with its sources (a GIS source's, or rows
// given with theirs), its tree built: the mended parts in reading order, as
// a GIS source's fix writes them back, the repeats and, with break, the
// cuts marked; with changes, the log of every change, each told by its
// segment's source. fix.snapDistance is in grid steps here. SUCCESS, or the
// status of the analysis (STOPPED when the progress of segs.run said so).
int fixSourcedSegments(SegRtSet& segs, const SegSources& sources,
                       const FixOptions& fix, int numThreads,
                       std::vector<FixedPart>& parts, FixCounts& counts,
                       std::vector<FixChange>* changes = nullptr);

// Runs one fix of check.inputName into check.outputName ("" or "-":
// standard output; a GIS source's fix is a dataset, written through OGR). The
// status is that of runCheck (WRITE_FAILED also for options a fix cannot take,
// with a one-line message on standard error); numReported is the number of
// segments written.
CheckResult runFix(const CheckOptions& check, const FixOptions& fix,
                   FixCounts* counts = nullptr);

#endif  // CROSSLINT_FIXENGINE_H
