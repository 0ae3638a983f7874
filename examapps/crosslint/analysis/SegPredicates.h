// Exact predicates on integer segments: sides of points relative to a
// segment's line, lexicographic comparisons of points, and tests on pairs and
// quadruples of those results. Integer arithmetic only: no tolerance, no
// rounding.
//
// A stored segment has start < end lexicographically. The two ends are named
// by an end index, -1 for start and +1 for end; a two-element value is
// indexed by it (-1 its first element, +1 its second) through endSlot.
//
// hs of a pair (A, B): sides of B.start and B.end relative to A, then sides
// of A.start and A.end relative to B.
// lx of a pair (A, B): B.start against A.start, B.start against A.end,
// B.end against A.start, B.end against A.end.
#ifndef CROSSLINT_SEGPREDICATES_H
#define CROSSLINT_SEGPREDICATES_H

#include <cstdint>

#include "model/SegList.h"

// Names of the two ends of a segment.
struct EndIdx {
  static constexpr short START = -1;  // the lesser end
  static constexpr short END = 1;     // the greater end
};

// Array slot of an end index: -1 gives 0, +1 gives 1.
inline int endSlot(short e) { return (e + 1) >> 1; }

// Side of p relative to the directed line of a: +1 counter-clockwise (left),
// -1 clockwise (right), 0 on the line. Differences in 64 bits and products
// in 128 bits keep it exact for every 32-bit input.
inline short side(const Seg& a, const XyPointI& p) {
  int64_t dx = (int64_t)a.end.x - a.start.x;
  int64_t dy = (int64_t)a.end.y - a.start.y;
  int64_t px = (int64_t)p.x - a.start.x;
  int64_t py = (int64_t)p.y - a.start.y;
  __int128 l = (__int128)dx * py;
  __int128 r = (__int128)dy * px;
  return l > r ? 1 : (l < r ? -1 : 0);
}

// Sides of b.start and b.end relative to a.
inline void sidePair(const Seg& a, const Seg& b, short* pair) {
  pair[0] = side(a, b.start);
  pair[1] = side(a, b.end);
}

inline void fillHs(const Seg& a, const Seg& b, short* hs) {
  sidePair(a, b, hs);
  sidePair(b, a, hs + 2);
}

// p against a.start, then p against a.end.
inline void lexPair(const Seg& a, const XyPointI& p, short* pair) {
  pair[0] = lexCompare(p, a.start);
  pair[1] = lexCompare(p, a.end);
}

inline void fillLx(const Seg& a, const Seg& b, short* lx) {
  lexPair(a, b.start, lx);
  lexPair(a, b.end, lx + 2);
}

// Both ends of the tested segment lie on the reference line.
inline short isOnLine(const short* sides) {
  return sides[0] == 0 && sides[1] == 0;
}

// The tested segment touches or crosses the reference line without lying on
// it.
inline short reachesLine(const short* sides) { return sides[0] != sides[1]; }

// The two ends lie strictly on opposite sides of the reference line.
inline short crossesLine(const short* sides) {
  return sides[0] == -sides[1] && sides[0] != sides[1];
}

// The point lies in the closed lexicographic span of the reference segment.
inline short isWithin(const short* lexPairOfPoint) {
  return lexPairOfPoint[0] != -1 && lexPairOfPoint[1] != 1;
}

// The closed lexicographic spans of A and B have a point in common; the last
// clause catches a B that contains A's span entirely.
inline short spansOverlap(const short* lx) {
  return isWithin(lx) || isWithin(lx + 2) || lx[0] != lx[3];
}

// B reaches A's end e and goes on strictly beyond it on the outer side.
inline short coversEnd(const short* lx, short e) {
  if (e == EndIdx::START) return lx[2] >= 0 && lx[0] == -1;
  return lx[1] <= 0 && lx[3] == 1;
}

#endif  // CROSSLINT_SEGPREDICATES_H
