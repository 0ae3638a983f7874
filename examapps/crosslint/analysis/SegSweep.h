// The pairs of segments that can give a record, found by a sweep in time
// that grows with (n + k) log n, k the number of such pairs, where a
// bounding-range filter offers every pair of n segments: rays from one
// point, bundles of long parallel segments.
//
// The sweep finds two sorts of pair:
// - pairs with a common point that share no end point (crossings, a segment
//   ending on another's inside, collinear overlaps): every one is a record;
// - pairs that share an end point and leave it in the same direction
//   (collinear, overlapping): again every one a record.
// Pairs that share an end point and leave it in different directions are
// regular joints: they only meet the shared end, which the sweep says per
// end (endMetAtJoint) instead of listing the pairs, so that n rays from one
// point cost n log n, not n^2.
//
// Exact throughout: the sweep line's order is decided at end points and at
// crossing points, the latter rational with 128-bit numerators and
// denominators, compared in 256 bits.
#ifndef CROSSLINT_SEGSWEEP_H
#define CROSSLINT_SEGSWEEP_H

#include <cstdint>
#include <utility>
#include <vector>

#include "model/Seg.h"

struct SweepPairs {
  // Pairs of indices into the swept segments, first < second, each once,
  // in increasing order.
  std::vector<std::pair<int32_t, int32_t>> pairs;
  // Two flags per segment (start, then end): 1 when another segment has
  // that point as an end and leaves it in another direction.
  std::vector<uint8_t> endMetAtJoint;
};

// Sweeps segs[0..n), none of which is a single point (Seg::isPoint); 0, or
// -1 when memory runs out.
int sweepSegments(const Seg* const* segs, int32_t n, SweepPairs& out);

#endif  // CROSSLINT_SEGSWEEP_H
