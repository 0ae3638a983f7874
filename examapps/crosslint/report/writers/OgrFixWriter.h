// A fix of a GIS source written back through GDAL/OGR: the layers read,
// each feature with all its attributes, its layer's coordinate reference
// system and a field naming the feature it came from, its lines and rings
// replaced by the mended ones on the grid of the reading.
//
// The dataset is made beside the output under a temporary name and moved
// into place when complete, as the dataset writer of the records does
// (OgrWriter.h); an existing output is replaced only when asked for.
#ifndef CROSSLINT_OGRFIXWRITER_H
#define CROSSLINT_OGRFIXWRITER_H

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "model/RunContext.h"
#include "model/Seg.h"
#include "readers/GridSnap.h"
#include "report/writers/OgrWriter.h"

// One part of a feature as the fix leaves it: a line or a ring, the parts
// numbered through the feature's geometry as the reader numbers them
// (SegSources.h).
struct FixedPart {
  int32_t layerIdx = -1;  // index into OgrFixOptions::layers
  int64_t fid = -1;
  int32_t part = -1;
  std::vector<XyPointI> vertices;  // in the part's direction, grid points
  // Pieces (vertices k to k + 1) a line drops as repeats, in order; a ring
  // keeps every piece, a shared border being the border of each.
  std::vector<int32_t> dropped;
  // Inner vertices at which a line is cut into features of their own.
  std::vector<int32_t> breaks;
};

// The lines a part of a line gives, as ranges [first, last] of its
// vertices: cut at its dropped pieces and at its breaks. *cutsAtBreaks
// counts the cuts made at breaks.
inline std::vector<std::pair<size_t, size_t> > fixedLines(
    const FixedPart& p, int64_t* cutsAtBreaks) {
  std::vector<std::pair<size_t, size_t> > lines;
  size_t start = 0, nextDrop = 0, nextBreak = 0;
  const size_t n = p.vertices.size();
  for (size_t k = 0; k + 1 < n; ++k) {
    if (nextDrop < p.dropped.size() && (size_t)p.dropped[nextDrop] == k) {
      ++nextDrop;
      if (k > start) lines.emplace_back(start, k);
      start = k + 1;
      continue;
    }
    while (nextBreak < p.breaks.size() && (size_t)p.breaks[nextBreak] <= k)
      ++nextBreak;
    if (nextBreak < p.breaks.size() && (size_t)p.breaks[nextBreak] == k + 1 &&
        k + 1 < n - 1) {
      lines.emplace_back(start, k + 1);
      start = k + 1;
      ++*cutsAtBreaks;
    }
  }
  if (n > 0 && n - 1 > start) lines.emplace_back(start, n - 1);
  return lines;
}

// Whether a part of a ring is still one: closed, with at least 3 distinct
// vertices; a polygon with a ring that is not is dropped.
inline bool fixedRingHolds(const FixedPart& p) {
  std::vector<XyPointI> distinct;
  for (const XyPointI& v : p.vertices) {
    bool seen = false;
    for (const XyPointI& d : distinct) seen = seen || d == v;
    if (!seen) distinct.push_back(v);
    if (distinct.size() >= 3) break;
  }
  return distinct.size() >= 3 && p.vertices.front() == p.vertices.back();
}

// A grid coordinate g (from origin) in source units as the fix writes it:
// the grid point's exact decimal, read as the nearest double, which snaps
// back to the same grid point.
inline double fixedSourceValue(const GridStep& grid, int32_t g,
                               int64_t origin) {
  if (!grid.changesCoordinates()) return (double)g;
  // Below 2^53 both terms are exact doubles, and one division of exact
  // doubles is rounded to the nearest as reading the decimal is.
  const __int128 exact = ((__int128)origin + g) * (__int128)grid.num;
  const __int128 limit = (__int128)1 << 53;
  if (exact > -limit && exact < limit && grid.den < ((uint64_t)1 << 53))
    return (double)(int64_t)exact / (double)grid.den;
  return strtod(grid.sourceText(origin + g).c_str(), nullptr);
}

struct OgrFixOptions {
  std::string source;               // as read
  std::vector<std::string> layers;  // the layers read, in reading order
  std::string where;                // the reading's attribute filter
  GridStep grid;                    // the reading's grid
  std::string driver;               // the OGR driver of the output
  std::string path;                 // the output dataset
  bool overwrite = false;
  // Every line piece is a feature of its own (break), not a part of its
  // feature's line.
  bool breakLines = false;
  // The name of the field that holds each feature's source fid.
  std::string fidField = "src_fid";
  RunContext* context = nullptr;  // where failures are said
};

// What the writing did beyond writing every feature as it was given.
struct OgrFixCounts {
  int64_t featuresWritten = 0;
  int64_t featuresEmptied = 0;    // lines left with no piece, dropped
  int64_t polygonsCollapsed = 0;  // polygons whose ring collapsed, dropped
  int64_t piecesMade = 0;         // features made by cutting lines
  int64_t breakVertices = 0;      // vertices lines were cut at
};

// Why the output cannot be written (as ogrOutputProblem says it, a layer
// directory of the layers read being replaceable); empty when it can.
inline std::string ogrFixOutputProblem(const OgrFixOptions& options) {
  OgrOutputOptions o;
  o.driver = options.driver;
  o.path = options.path;
  o.overwrite = options.overwrite;
  o.ruleLayers = options.layers;
  return ogrOutputProblem(o);
}

// Writes the fix. parts are the parts that kept segments, in the order of
// the reading; a part of a feature read that is not there collapsed to a
// point.
// 0, or -1 after a one-line message naming the output; throws bad_alloc.
int writeOgrFix(const OgrFixOptions& options,
                const std::vector<FixedPart>& parts, OgrFixCounts* counts);

#endif  // CROSSLINT_OGRFIXWRITER_H
