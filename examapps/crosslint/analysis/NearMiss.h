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

// The largest near distance in source units, the bound of whole distances
// before decimals were taken, so that every distance taken then is taken
// now. The arithmetic itself is exact for any D (NearLimit).
constexpr int64_t MAX_NEAR_DISTANCE = 4294967295;  // 2^32 - 1

// A near distance D, exact: num/den in reduced terms, in source units or,
// after inSteps, in grid steps. The search compares squared distances in
// grid steps against squared(), exactly, so D need not be a multiple of the
// grid; a default limit is none (no near-miss search).
class NearLimit {
 public:
  NearLimit() {}
  // d whole units; 0 for none.
  NearLimit(uint32_t d) : NearLimit((UInt128)d, 1) {}
  // num/den units, den > 0; 0 for none.
  NearLimit(UInt128 num, UInt128 den);

  bool isSet() const { return num != 0; }
  UInt128 numerator() const { return num; }
  UInt128 denominator() const { return den; }

  // This distance in source units divided by the grid step
  // stepNum/stepDen (terms below 2^64, as a GridStep's): the distance in
  // grid steps. Only for a limit whose terms are below 2^64.
  NearLimit inSteps(uint64_t stepNum, uint64_t stepDen) const;

  // D^2, the limit of squared distances.
  const ExactRational& squared() const { return square; }
  // ceil(D), at most SEARCH_CAP: how far the search reaches from a free end
  // in each axis. Two 32-bit points differ by less than 2^33 in distance,
  // so a wider reach would find nothing more, and every box edge
  // (a coordinate plus the reach) stays an exact double.
  int64_t reach() const { return reachSteps; }
  static constexpr int64_t SEARCH_CAP = (int64_t)1 << 33;

 private:
  UInt128 num = 0;
  UInt128 den = 1;
  ExactRational square;
  int64_t reachSteps = 0;
};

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
  // limit in grid steps; the finder keeps its own copy.
  NearMissFinder(XyRtree& rtree, const NearLimit& limit);

  // The search could be created; without memory it cannot.
  bool isReady() const { return searcher.rep != nullptr; }

  // Adds the near misses of the free ends of a free-end record.
  void examine(const Singularity& freeEnd,
               std::vector<Singularity>& undershoots,
               std::vector<Singularity>& overshoots);

 private:
  SegSearcher searcher;  // the segments around a free end
  int64_t reach;         // ceil(D), capped (NearLimit::reach)
  ExactRational limit;   // D^2

  // Examines end e (an EndIdx) of segment a.
  void examineEnd(const Seg* a, short e, std::vector<Singularity>& undershoots,
                  std::vector<Singularity>& overshoots);
};

// Appends the near misses within limit (in grid steps) of the list's
// free-end records: every undershoot, then every overshoot, each in the
// order of the free ends. -1 when a record cannot be appended. Nothing is
// kept between calls: each may take its own limit.
int findNearMisses(SingularityList& list, XyRtree& rtree,
                   const NearLimit& limit);

// A near-miss record of kind UNDERSHOOT or OVERSHOOT for end e of a.
Singularity makeNearMiss(short kind, const Seg* a, short e, const Seg* b);

// The free end E of a near-miss record, and its segment's other end.
const XyPointI& nearEnd(const Singularity& s);
const XyPointI& otherEnd(const Singularity& s);

// "first end" or "second end": which end in the order written.
const char* nearEndWords(const Singularity& s);

// The squared gap of an undershoot or the squared length of an overshoot.
ExactRational nearMissMeasure(const Singularity& s);

// The distance of a near miss in source units, sqrt(measure) times the grid
// step num/den, correctly rounded to the nearest double (ties to even).
double nearMissDistance(const Singularity& s, uint64_t num, uint64_t den);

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
