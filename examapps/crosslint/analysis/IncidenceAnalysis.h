// Detection of singular incidences among the segments of a SegRtSet.
//
// Every segment A is visited once through an unlimited search; the tree then
// delivers every B whose range meets A's range. The findings are put in the
// order a walk in reading order would make them (neighbours, then segments),
// so that it follows the input and not the tree's shape. The exact predicates
// decide how A and B meet. Each unordered pair is examined from both sides;
// comparePrecedence lets exactly one side record it.
#ifndef CROSSLINT_INCIDENCEANALYSIS_H
#define CROSSLINT_INCIDENCEANALYSIS_H

#include "analysis/NearMiss.h"
#include "analysis/Singularity.h"
#include "model/SegRtSet.h"

// The working state of one analysis run.
// Consecutive segments of the tree's order whose searches share one region
// (the snap rounding's blocks).
constexpr int REGION_SEGS = 8;

class IncidenceDetector {
 public:
  SingularityList* singularities;  // where records are appended
  SegItem cur;                     // the current segment A
  const Seg* nb = nullptr;         // the neighbour B examined, in the list
  short endMet[2] = {};            // per end of A: 1 once a neighbour met it
  short hs[4] = {};                // fillHs(A, B) of the neighbour examined
  short lx[4] = {};                // fillLx(A, B) of the neighbour examined

  explicit IncidenceDetector(SingularityList* list) : singularities(list) {}

  // Makes the segment the current one, no end met yet.
  void startSegment(Seg* seg);
  // Makes the scan's current record the current segment and examines its
  // neighbours, then its ends: 0; -1 when a record is lost; 1 when the
  // candidates counted in *candidates went over limit (none when
  // negative), the segment then left unfinished.
  int processSegment(NeighbourScan& scan, int64_t* candidates, int64_t limit);
  // Examines the neighbour b of the current segment; -1 when a record is
  // lost.
  int examineNeighbour(const Seg* b);
  // Records a free end of the current segment; -1 when a record is lost.
  int checkFreeEnds();

  // Sides of B's ends relative to A.
  const short* sidesOfNeighbour() const { return hs; }
  // Sides of A's ends relative to B.
  const short* sidesOfCurrent() const { return hs + 2; }

 private:
  // A and B touch or cross their lines mutually: one common point.
  bool meetsAtOnePoint() const;
  // Sets endMet for the ends of A that B meets.
  void markMetEnds(bool onePoint);
  // A joint at common ends, or collinear continuation end to end.
  bool isRegular(bool onePoint) const;
};

// Which side of a pair records it: -1 when a precedes b.
short comparePrecedence(const Seg* a, const Seg* b, const short* hs,
                        const short* lx);

// The analysis of one segment set, owning its findings.
class IncidenceAnalysis {
 public:
  // Reports larger than this keep the reading order.
  static constexpr int MAX_SORTED = SingularityList::MAX_SORTED;

  SegRtSet* segRtSet;             // supplies the tree of all segments
  SingularityList singularities;  // the findings of the last run
  // Distance within which free ends are examined for near misses, in grid
  // steps (NearLimit, NearMiss.h); none for no such search.
  NearLimit nearDistance;
  // Threads of the analysis: 1 walks the tree on the calling thread, more
  // share the walk out in pieces (ParallelAnalysis.h) with the same records.
  int numThreads = 1;

  explicit IncidenceAnalysis(SegRtSet& set) : segRtSet(&set) {}

  // Finds, sorts and reports every singularity, with the timings: SUCCESS,
  // ANALYSIS_NO_MEMORY (nothing reported) or WRITE_FAILED.
  int run();
  // Finds every singularity and puts the records in reading order, with the
  // processing lines, the progress and the clock of the set's run: SUCCESS,
  // ANALYSIS_NO_MEMORY when records could not all be kept, or STOPPED. The
  // seconds it took go to seconds.
  int analyse(double* seconds);

 private:
  // analyse on numThreads threads.
  int analyseInPieces(double* seconds);
};

#endif  // CROSSLINT_INCIDENCEANALYSIS_H
