// Snap rounding of a segment set onto its integer grid: every crossing
// becomes a vertex of both segments, every vertex is a grid point.
//
// The pixel of a grid point c is the half-open unit square
// [c.x - 1/2, c.x + 1/2) x [c.y - 1/2, c.y + 1/2); the pixels tile the plane.
// A pixel is hot when it holds a segment's end or a crossing of two
// segments. Each segment is replaced by the polyline through the centres of
// the hot pixels it passes, in their order along it (Hobby's rounding).
// That alone can leave a piece passing through a hot pixel it does not end
// in, so rounding the result again would change it. The rounding is
// therefore repeated: for such a piece a pixel that its own segment passes
// between the piece's two ends is made hot too, until no piece passes
// through a hot pixel but its two ends. Every vertex of a segment's
// polyline is then the centre of a pixel the segment itself passes, so the
// polyline stays within sqrt(2)/2 of the segment (1/2 in each coordinate),
// and a second rounding changes nothing. docs/fix-mode.md gives the
// argument.
//
// Every decision is exact: the pixel tests are made in doubled coordinates,
// where the pixels' sides are odd integers, on parameters along the segment
// compared as fractions in 128-bit products.
#ifndef CROSSLINT_SNAPROUNDING_H
#define CROSSLINT_SNAPROUNDING_H

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "analysis/ExactDistance.h"
#include "analysis/Singularity.h"
#include "model/RunContext.h"
#include "model/SegRtSet.h"

// A parameter num/den along a segment, den > 0.
struct SegParam {
  int64_t num = 0;
  int64_t den = 1;
};

// -1, 0 or +1 as a is less than, equal to or greater than b.
inline int compareParams(const SegParam& a, const SegParam& b) {
  __int128 l = (__int128)a.num * b.den;
  __int128 r = (__int128)b.num * a.den;
  return l < r ? -1 : (l > r ? 1 : 0);
}

// The parameters t in [0, 1] at which a + t (b - a) lies in a pixel: an
// interval, each bound closed or open.
struct PixelSpan {
  SegParam low{0, 1};
  SegParam high{1, 1};
  bool lowOpen = false;
  bool highOpen = false;
};

// Whether the closed segment from a to b meets the pixel of c; its span
// goes to span when it does.
bool pixelSpan(const XyPointI& a, const XyPointI& b, const XyPointI& c,
               PixelSpan* span);

// Whether the closed segment from a to b meets the pixel of c.
inline bool meetsPixel(const XyPointI& a, const XyPointI& b,
                       const XyPointI& c) {
  PixelSpan span;
  return pixelSpan(a, b, c, &span);
}

// The grid point whose pixel holds a rational point of the plane's range.
XyPointI pixelOfPoint(const ExactPoint& p);

// The grid point whose pixel holds the crossing of two segments that cross
// at one point inside both (crossesLine both ways).
XyPointI crossingPixel(const Seg& a, const Seg& b);

// The snap rounding of the segments of one set.
class SnapRounding {
 public:
  // Threads of the rounding; the result is the same for every number.
  int numThreads = 1;

  // The vertices added inside each segment that has some, by its list
  // position, in order from its start to its end (stored order).
  std::unordered_map<int64_t, std::vector<XyPointI>> inner;
  // What the rounding did, for the run's lines.
  int64_t numCrossingPixels = 0;  // hot pixels of crossings, not ends
  int64_t numAddedPixels = 0;     // pixels made hot by the repetition
  int numRounds = 0;              // passes over (some of) the segments

  // Rounds the segments of segs, whose tree is built; records are their
  // analysis's findings, whose crossings give the hot pixels besides the
  // segments' ends. SUCCESS, ANALYSIS_NO_MEMORY or STOPPED.
  int run(SegRtSet& segs, const SingularityList& records, RunContext& context);
};

// Inner vertices that split the collinear stretches only (no rounding): the
// ends of each coalescing partner strictly inside a segment, by list
// position, in stored order; for removing duplicates without noding.
void splitCoalescences(
    const SingularityList& records,
    std::unordered_map<int64_t, std::vector<XyPointI>>& inner);

// The pieces of the segments, each segment cut at its inner vertices: piece
// k of a segment runs from its k-th to its (k+1)-th vertex in the order of
// its input line. The pieces that repeat one met before them (by list
// position, then piece) are found by their segment's list position, each
// with its pieces' numbers in increasing order. segs is the set inner was
// made for; records its analysis's, whose duplicities name the whole
// segments that repeat one another.
std::unordered_map<int64_t, std::vector<int32_t>> repeatedPieces(
    SegRtSet& segs, const SingularityList& records,
    const std::unordered_map<int64_t, std::vector<XyPointI>>& inner);
#endif  // CROSSLINT_SNAPROUNDING_H
