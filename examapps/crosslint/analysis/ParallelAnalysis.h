// The incidence analysis and the near-miss search on several threads, with
// the records of the walk on one thread, in the same order.
//
// Concurrency: while these run, the tree and the segment list are only read
// (each thread searches with its own searcher, as Tarvo allows), and each
// thread appends to its own record store; the stores are joined on the
// calling thread after every thread has ended. Nothing else is shared. The
// caller must not change the tree, the list or the records meanwhile, and
// the progress is reported from the calling thread only.
#ifndef CROSSLINT_PARALLELANALYSIS_H
#define CROSSLINT_PARALLELANALYSIS_H

#include <cstdint>

#include "analysis/NearMiss.h"
#include "analysis/Singularity.h"
#include "model/SegRtSet.h"

// Segments of the outer walk per piece at most: enough to make a piece's
// start-up small, few enough that pieces far outnumber threads. A piece is
// made of whole groups of leaves (NeighbourGroups), one at least. A set too
// small for ANALYSIS_PIECES_PER_THREAD such pieces a thread is cut by the
// groups' neighbour bounds instead, each counted up to
// ANALYSIS_MAX_GROUP_BOUND, into that many pieces of about equal bounds.
constexpr int64_t ANALYSIS_PIECE_SEGS = 2048;
constexpr int64_t ANALYSIS_PIECES_PER_THREAD = 16;
constexpr int64_t ANALYSIS_MAX_GROUP_BOUND = int64_t(1) << 24;
// A piece whose tree searches offer more than this many candidates per
// segment and per record found is stopped and taken from the sweep
// (SegSweep.h): where bounding ranges overlap by the thousand (rays from one
// point, bundles of long parallel segments) the searches' time grows with
// the square of the segments, the sweep's with the records.
constexpr int64_t SWEEP_CANDIDATES_PER_SEG = 64;
// Free ends per piece of the near-miss search.
constexpr int64_t NEAR_MISS_PIECE_ENDS = 512;

// Finds the records of every segment in rtree's tree into the empty list
// and puts them in reading order (SingularityList::finish), as the walk on
// one thread does: the walk in the tree's order is cut into pieces handed
// to numThreads threads, with the progress of the phase to run. 0, or -1
// when memory ran out, a thread could not be started or run was asked to
// stop (the list is then to be removed).
//
// candidatesPerSeg replaces SWEEP_CANDIDATES_PER_SEG; negative: no piece
// is swept.
int findIncidencesInPieces(XyRtree& rtree, SingularityList& list,
                           int numThreads, RunContext& run,
                           int64_t candidatesPerSeg = SWEEP_CANDIDATES_PER_SEG);

// findNearMisses (NearMiss.h) with its free ends cut into pieces handed to
// numThreads threads: the same records appended in the same order. 0, or -1
// as findNearMisses, or when a thread could not be started.
// On the pool's threads when one is given.
int findNearMissesInPieces(SingularityList& list, XyRtree& rtree,
                           const NearLimit& limit, int numThreads,
                           WorkPool* pool = nullptr);

#endif  // CROSSLINT_PARALLELANALYSIS_H
