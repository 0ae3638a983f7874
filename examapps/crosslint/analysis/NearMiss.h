// Near misses: free ends that stop a little short of another segment
// (undershoots) or run a little past a crossing (overshoots), within a near
// distance D, decided in exact arithmetic.
//
// Undershoot of a free end E of segment A: the segment B nearest to E among
// those within distance D of E that share no point with A; among equally
// near ones, the one read first. Overshoot of E: the crossing point P
// strictly inside A nearest to E, when nothing else meets A strictly between
// P and E and |E - P| <= D; among segments meeting A at P, the one read
// first. At most one of each per free end.
#ifndef CROSSLINT_NEARMISS_H
#define CROSSLINT_NEARMISS_H

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/ExactDistance.h"
#include "analysis/Singularity.h"
#include "model/SegRtSet.h"

// The largest near distance: D^2 fits 64 bits, and a search range widened by
// D stays exact in doubles.
constexpr int64_t MAX_NEAR_DISTANCE = 4294967295;  // 2^32 - 1

// Whether d in input units can be a near distance: nullptr when it can, or
// a one-line reason.
const char* checkNearDistance(int64_t d);

// Reads a near distance written as a decimal integer: nullptr and *d set, or
// a one-line reason (not a number, not an integer, not positive, too large).
const char* parseNearDistance(const char* text, uint32_t* d);

// How segment B meets segment A, as parameters along A from its end E (0)
// to its other end F (1): lo/den to hi/den, den > 0.
struct MeetingOnSeg {
  static constexpr short NONE = 0;     // no common point
  static constexpr short POINT = 1;    // one common point, lo == hi
  static constexpr short STRETCH = 2;  // collinear, the shared part

  short kind = NONE;
  Int128 lo = 0;   // parameter of the common part's end nearer to E
  Int128 hi = 0;   // parameter of its end nearer to F
  Int128 den = 1;  // common denominator
};

// Where the closed segment b meets the closed segment from e to f.
MeetingOnSeg meetingOnSeg(const XyPointI& e, const XyPointI& f, const Seg& b);

// The near-miss search of one tree: a searcher and the limit. One finder per
// thread; the tree is only read.
class NearMissFinder {
 public:
  NearMissFinder(XyRtree& rtree, uint32_t distance);

  // The search could be created; without memory it cannot.
  bool isReady() const { return searcher.rep != nullptr; }

  // Adds the near misses of the free ends of a free-end record.
  void examine(const Singularity& freeEnd,
               std::vector<Singularity>& undershoots,
               std::vector<Singularity>& overshoots);

 private:
  SegSearcher searcher;  // the segments around a free end
  int64_t distance;      // D
  ExactRational limit;   // D^2

  // Examines end e (an EndIdx) of segment a.
  void examineEnd(const Seg* a, short e, std::vector<Singularity>& undershoots,
                  std::vector<Singularity>& overshoots);
};

// Appends the near misses of the list's free-end records: every undershoot,
// then every overshoot, each in the order of the free ends. -1 when a record
// cannot be appended.
int findNearMisses(SingularityList& list, XyRtree& rtree, uint32_t distance);

// A near-miss record of kind UNDERSHOOT or OVERSHOOT for end e of a.
Singularity makeNearMiss(short kind, const Seg* a, short e, const Seg* b);

// The free end E of a near-miss record, and its segment's other end.
const XyPointI& nearEnd(const Singularity& s);
const XyPointI& otherEnd(const Singularity& s);

// "first end" or "second end": which end in the order written.
const char* nearEndWords(const Singularity& s);

// The squared gap of an undershoot or the squared length of an overshoot.
ExactRational nearMissMeasure(const Singularity& s);

// Writes nearMissMeasure(s) as a reduced fraction at out, without a NUL;
// returns the end of what was written (at most 100 characters).
char* writeNearMissMeasure(const Singularity& s, char* out);

// The place of a near miss: the gap "LINESTRING (E, foot point on B)" or the
// overshooting piece "LINESTRING (P, E)", coordinates exact, and the same in
// the nearest doubles.
struct NearMissLocation {
  std::string text;  // the exact WKT text
  double coords[4];  // x1, y1, x2, y2
};

NearMissLocation nearMissLocation(const Singularity& s);
// The same place in source units: every coordinate of a location in grid
// units, from the grid's origin (originX, originY) in steps, times the step
// num/den, exactly, with the nearest doubles.
NearMissLocation scaledNearMissLocation(const NearMissLocation& grid,
                                        uint64_t num, uint64_t den,
                                        int64_t originX = 0,
                                        int64_t originY = 0);
// A squared gap or length in grid units ("p/q" or "p") in source units: times
// (num/den)^2, exactly.
std::string scaledNearMissMeasure(const std::string& grid, uint64_t num,
                                  uint64_t den);

#endif  // CROSSLINT_NEARMISS_H
