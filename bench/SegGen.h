// Deterministic generators of segment files for benchmarks.
//
// Four kinds of data, all written one segment per line as "(x1,y1),(x2,y2)"
// with integer coordinates; up to 3 million segments they stay between 0 and
// 10^7, so that report lines stay short:
//
// - road: a street network on a jittered grid. Every street between two
//   junctions is a polyline of one to four segments, so almost every segment
//   joins others at common end points. About 1 % of the segments carry a
//   planted error: a segment crossing a street without a junction, an
//   overshoot past a junction, an undershoot short of it, a duplicate, a
//   collinear overlap; and six segments carry the removal mark 4.
// - random: segments of length 1000 to 6000 at uniformly random places and
//   directions in a square whose area grows with the number of segments, so
//   that a segment crosses about one other on average at every size.
// - rays and diagonals: worst cases of a bounding-range filter, where the
//   range of every segment meets that of every other, so that the candidate
//   pairs grow with the square of the number of segments while the report
//   stays linear (free ends only). rays: segments from one common centre to
//   points evenly spaced on a circle, so that every pair really meets at the
//   centre. diagonals: parallel disjoint segments of slope 1, evenly spaced
//   across their direction and just long enough that the ranges of the two
//   outermost ones still meet.
//
// The output depends only on the kind, the number of segments and the seed:
// the generator uses its own random number generator and integer or exactly
// rounded arithmetic, never the implementation-defined distributions of the
// standard library.
#ifndef BENCH_SEGGEN_H
#define BENCH_SEGGEN_H

#include <cstdint>
#include <cstdio>

// The kind of data to generate.
enum class GenKind { road, random, rays, diagonals };

// What was written, for the generator's summary.
struct GenStats {
  long numSegs = 0;         // segment lines written
  long numCrossings = 0;    // planted crossings without a junction
  long numOvershoots = 0;   // planted overshoots
  long numUndershoots = 0;  // planted undershoots
  long numDuplicates = 0;   // planted duplicates
  long numOverlaps = 0;     // planted collinear overlaps
  long numMarked = 0;       // segments with the removal mark
};

// Small, fast and fully specified generator (splitmix64).
class GenRandom {
 public:
  explicit GenRandom(uint64_t seed) : state(seed) {}
  uint64_t next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform integer in [lo, hi].
  int64_t uniform(int64_t lo, int64_t hi) {
    uint64_t span = (uint64_t)(hi - lo) + 1;
    return lo + (int64_t)(((unsigned __int128)next() * span) >> 64);
  }
  // Uniform double in [0, 1).
  double unit() { return (double)(next() >> 11) * 0x1.0p-53; }
  // True with probability p.
  bool chance(double p) { return unit() < p; }

 private:
  uint64_t state;
};

// Parses "road", "random", "rays" or "diagonals"; false for another name.
bool genKindFromName(const char* name, GenKind* kind);

// Writes numSegs segment lines (after one comment line naming the data) to
// out; returns what was written.
GenStats genWriteSegments(FILE* out, GenKind kind, long numSegs, uint64_t seed);

#endif  // BENCH_SEGGEN_H
