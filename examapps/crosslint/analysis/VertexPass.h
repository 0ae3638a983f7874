// Degrees at the vertices of a segment set, and what the topology checks
// read from them: dangles with the length of their chains, and pseudo-nodes.
//
// The degree of a grid point is the number of segment ends at it plus two
// for every segment that passes through it (the point in the segment's
// relative interior). The ends are grouped by point through a bucket sort
// on x and a sort inside each bucket; the segments passing through an end
// are read from the pair records of the incidence analysis (a T is an
// inner crossing with an end on the other segment's line, an end inside a
// collinear neighbour a partial coalescence), so no vertex is searched for.
//
// A dangle is an end of degree 1. Its chain runs from it along segments
// through vertices of degree 2 and stops at the first vertex whose degree is
// not 2: a junction, a T, or the free end at the other side of an isolated
// line. A pseudo-node is a vertex of degree 2 whose two segments meet end to
// end (at any angle, but not folded back onto each other) and belong to two
// different parts: of two features, or two parts of one feature. Two
// segments of one part at a vertex of degree 2 are consecutive segments or
// a ring's closing vertex, never a pseudo-node.
//
// Chain lengths are sums of square roots of integers, decided exactly
// against a rational limit: see docs/dangles-and-pseudo-nodes.md.
#ifndef CROSSLINT_VERTEXPASS_H
#define CROSSLINT_VERTEXPASS_H

#include <cstdint>
#include <vector>

#include "analysis/ExactDistance.h"
#include "analysis/Singularity.h"
#include "model/SegRtSet.h"

// The feature a segment comes from. Segments of one part are consecutive
// in the list.
struct SegFeature {
  int32_t layer = -1;   // layer index
  int64_t fid = -1;     // feature id
  int32_t part = -1;    // part of the feature's geometry
  int32_t vertex = -1;  // index of the segment's first vertex in its part
                        // (the pass reads only the three above)

  // Same layer, feature and part.
  bool samePart(const SegFeature& o) const {
    return layer == o.layer && fid == o.fid && part == o.part;
  }
};

// A free end and its chain.
struct Dangle {
  int64_t seg = -1;     // list position of the free end's segment
  short end = 0;        // the free end: EndIdx::START or EndIdx::END (stored)
  int64_t numSegs = 0;  // segments of the chain, the free end's included
  double length = 0.0;  // the chain's length times lengthScale, correctly
                        // rounded (to nearest, ties to even)
};

// A vertex of degree 2 where two parts meet end to end.
struct PseudoNode {
  int64_t seg[2] = {-1, -1};  // list positions, seg[0] < seg[1]
  short end[2] = {0, 0};      // each one's end at the vertex (stored ends)
};

// The pass over one set's vertices. Set the options, then run.
class VertexPass {
 public:
  bool findDangles = true;      // fill dangles
  bool findPseudoNodes = true;  // fill pseudoNodes
  // Report only dangles whose chain is strictly shorter than minLength, in
  // grid steps; without it every dangle.
  bool hasMinLength = false;
  ExactRational minLength;
  // Factor from grid steps to the unit of Dangle::length (the grid's step in
  // source units, for instance); positive.
  ExactRational lengthScale{1, 1};
  // Threads of the pass; the results do not depend on it.
  int numThreads = 1;

  // Dangles by segment, then stored start before end.
  std::vector<Dangle> dangles;
  // Pseudo-nodes by the first segment, then its stored start before end;
  // each vertex once.
  std::vector<PseudoNode> pseudoNodes;

  // Finds the dangles and pseudo-nodes of set. records are the incidence
  // analysis's records of set (IncidenceAnalysis::analyse), every pair
  // record included; free-end and near-miss records are not needed.
  // features has one entry per segment of the list, by list position, or is
  // NULL when every segment is a feature of its own. Segments left out of
  // the tree (the marked ones) take no part. SUCCESS, or ANALYSIS_NO_MEMORY
  // (memory ran out, or the list holds its largest count, 2^31 - 1
  // segments, whose ends the pass cannot number) with both result lists
  // empty.
  int run(SegRtSet& set, const SingularityList& records,
          const SegFeature* features);
};

// The exact decision of a chain's length, sum of the square roots of the
// squared lengths of its segments; exposed for the tests.
struct ChainLength {
  // The length times scale, correctly rounded to a double.
  double length = 0.0;
  // Whether the length is strictly less than the limit (false when no
  // limit was given).
  bool shorter = false;
};

// Decides the chain of the given squared segment lengths (each below 2^66)
// against limit (NULL for none) and rounds its length times scale (> 0).
ChainLength decideChainLength(const std::vector<UInt128>& squaredLengths,
                              const ExactRational* limit,
                              const ExactRational& scale);

#endif  // CROSSLINT_VERTEXPASS_H
