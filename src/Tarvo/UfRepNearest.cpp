// Nearest searches: best first over a binary heap of node entries and
// records, each keyed by its exact squared distance from the query point.
//
// The query point is scaled by a power of two 2^s that makes both of its
// coordinates integers; rectangle bounds are scaled by the same factor, so
// every squared distance is an integer times 2^-2s and integers compare
// exactly. The width of the integers follows from the point: 64-bit
// coordinates with 128-bit keys for integer and coarse fractional points,
// 128-bit coordinates with 256-bit keys for the usual fractional points,
// and fixed-width multiprecision integers for the extremes (tiny or huge
// magnitudes), which no finite double exceeds.
//
// Heap order: smaller distance first; at equal distance a node entry before
// a record (a node at that distance may hold a record of a smaller
// identifier), records by RecId.word.
#include <algorithm>
#include <boost/multiprecision/cpp_int.hpp>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "UfRep.h"

namespace {

typedef unsigned __int128 u128;
typedef __int128 i128;

// Unsigned 256-bit sum of squares.
struct U256 {
  u128 hi, lo;

  U256 operator+(const U256& o) const {
    U256 r;
    r.lo = lo + o.lo;
    r.hi = hi + o.hi + (r.lo < lo ? 1 : 0);
    return r;
  }
  bool operator<(const U256& o) const {
    return hi != o.hi ? hi < o.hi : lo < o.lo;
  }
  bool operator!=(const U256& o) const { return hi != o.hi || lo != o.lo; }
};

// v^2 for 0 <= v < 2^126.
U256 square(i128 v) {
  u128 u = (u128)v;
  uint64_t h = (uint64_t)(u >> 64), l = (uint64_t)u;
  u128 mid = ((u128)h * l) << 1;  // < 2^127
  U256 r;
  r.lo = (u128)l * l;
  r.hi = (u128)h * h + (mid >> 64);
  u128 midLo = mid << 64;
  r.lo += midLo;
  if (r.lo < midLo) r.hi++;
  return r;
}

u128 square(int64_t v) { return (u128)(uint64_t)v * (uint64_t)v; }

// The extremes: a coordinate of up to 2^1024 scaled by up to 2^1074.
using namespace boost::multiprecision;
typedef number<cpp_int_backend<2176, 2176, signed_magnitude, unchecked, void>>
    BigCoord;
typedef number<cpp_int_backend<4352, 4352, unsigned_magnitude, unchecked, void>>
    BigKey;

BigKey square(const BigCoord& v) {
  BigKey m(v);
  return m * m;
}

// Squared distances from the scaled query point (x, y).
template <class Coord, class Key>
struct Metric {
  Coord x, y;   // the query point times 2^s
  Coord scale;  // 2^s

  // Distance of v from [lo, hi] along one axis, scaled.
  Coord gap(const Coord& v, int32_t lo, int32_t hi) const {
    Coord l = Coord(lo) * scale;
    if (v < l) return l - v;
    Coord h = Coord(hi) * scale;
    if (h < v) return v - h;
    return Coord(0);
  }
  Key key(const XyRangeI& r) const {
    return square(gap(x, r.llX, r.urX)) + square(gap(y, r.llY, r.urY));
  }
};

template <class Key>
struct Entry {
  Key d;          // squared distance, scaled
  XyRangeI rng;   // the member's rectangle
  RecId id;       // the record, or the node below the entry
  int32_t level;  // the member's level; the leaf level for records
};

// Heap comparison: a comes out after b.
template <class Key>
struct Later {
  bool operator()(const Entry<Key>& a, const Entry<Key>& b) const {
    if (a.d != b.d) return b.d < a.d;
    if (a.level != b.level) return a.level > b.level;
    return a.id.word > b.id.word;
  }
};

// Bits after the binary point of a finite v, and its binary exponent e
// (|v| < 2^e; 0 for v = 0).
void binaryShape(double v, int* fracBits, int* e) {
  *fracBits = 0;
  *e = 0;
  if (v == 0) return;
  double m = std::frexp(std::fabs(v), e);
  uint64_t mant = (uint64_t)std::ldexp(m, 53);
  int bits = 53 - *e - __builtin_ctzll(mant);
  *fracBits = bits > 0 ? bits : 0;
}

BigCoord bigScaled(double v, int s) {
  if (v == 0) return BigCoord(0);
  int e;
  double m = std::frexp(std::fabs(v), &e);
  uint64_t mant = (uint64_t)std::ldexp(m, 53);
  int tz = __builtin_ctzll(mant);
  BigCoord r(mant >> tz);
  r <<= e - 53 + tz + s;  // >= 0 by the choice of s
  return v < 0 ? BigCoord(-r) : r;
}

}  // namespace

// Built without exceptions (see CMakeLists.txt), so that no exception type
// of Boost's leaks into the library's interface. The fixed widths never
// overflow, so nothing calls these.
namespace boost {
void throw_exception(const std::exception& e) {
  TARVO_ASSERT_TEXT(false, e.what());
  abort();
}
void throw_exception(const std::exception& e, const source_location& loc) {
  (void)loc;
  throw_exception(e);
}
}  // namespace boost

// The nearest search's own state, kept by the searcher from search to search.
struct UfNearest {
  short width = 0;      // 0: nothing to deliver; 1, 2, 3: the metric used
  short isStarted = 0;  // the root entry was put on the heap
  short isBroken = 0;   // the heap could not grow; needs setPreStart
  Metric<int64_t, u128> m1;
  Metric<i128, U256> m2;
  Metric<BigCoord, BigKey> m3;
  std::vector<Entry<u128>> q1;
  std::vector<Entry<U256>> q2;
  std::vector<Entry<BigKey>> q3;

  void setPoint(const XyPoint& p);
  template <class Key, class M>
  int step(UfSearcherRep& s, const M& metric, std::vector<Entry<Key>>& q);
};

void UfNearest::setPoint(const XyPoint& p) {
  isStarted = 0;
  isBroken = 0;
  width = 0;
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
  int fx, ex, fy, ey;
  binaryShape(p.x, &fx, &ex);
  binaryShape(p.y, &fy, &ey);
  int s = std::max(fx, fy);
  // Scaled bounds reach 2^(31+s), the scaled point 2^(e+s); a gap is below
  // their sum.
  int e = std::max(ex, ey);
  if (s <= 29 && e + s <= 61) {
    width = 1;
    m1.x = (int64_t)std::ldexp(p.x, s);
    m1.y = (int64_t)std::ldexp(p.y, s);
    m1.scale = (int64_t)1 << s;
  } else if (s <= 90 && e + s <= 122) {
    width = 2;
    m2.x = (i128)std::ldexp(p.x, s);
    m2.y = (i128)std::ldexp(p.y, s);
    m2.scale = (i128)1 << s;
  } else {
    width = 3;
    m3.x = bigScaled(p.x, s);
    m3.y = bigScaled(p.y, s);
    m3.scale = BigCoord(1);
    m3.scale <<= s;
  }
}

template <class Key, class M>
int UfNearest::step(UfSearcherRep& s, const M& metric,
                    std::vector<Entry<Key>>& q) {
  UfRep* tree = s.memb.rtree;
  if (!isStarted) {
    isStarted = 1;
    q.clear();
    if (tree->root.id.node != NULL) {
      try {
        q.reserve(64);
      } catch (...) {
        isBroken = 1;
        return -2;
      }
      q.push_back(Entry<Key>{metric.key(tree->root.rng), tree->root.rng,
                             tree->root.id, 0});
    }
  }
  const int32_t leafLevel = tree->numLevels - 1;
  while (!q.empty()) {
    std::pop_heap(q.begin(), q.end(), Later<Key>());
    if (q.back().level == leafLevel) {
      const Entry<Key>& e = q.back();
      CurRec& cur = s.owner->cur;
      cur.seqIdx++;
      cur.id = e.id;
      cur.rng.fromRngI(e.rng);
      q.pop_back();
      return 0;
    }
    UfNode* nd = q.back().id.node;
    int32_t level = q.back().level + 1;
    q.pop_back();
    size_t need = q.size() + (size_t)nd->n;
    if (q.capacity() < need) {
      // The only allocation of a step: the heap grows, geometrically.
      try {
        q.reserve(std::max(need, 2 * q.capacity()));
      } catch (...) {
        isBroken = 1;
        return -2;
      }
    }
    for (int i = 0; i < nd->n; i++) {
      const NodeMemb& m = nd->memb(i);
      q.push_back(Entry<Key>{metric.key(m.rng), m.rng, m.id, level});
      std::push_heap(q.begin(), q.end(), Later<Key>());
    }
  }
  isStarted = 0;  // the next step starts over
  return -1;
}

void UfSearcherRep::setNearest(XyPoint& p) {
  isNearest = 1;
  rng = XyRange(p.x, p.y, p.x, p.y);
  if (nearest == NULL) nearest = new (std::nothrow) UfNearest();
  if (nearest != NULL) nearest->setPoint(p);
}

void UfSearcherRep::nearestPreStart() {
  if (nearest == NULL) return;
  nearest->isStarted = 0;
  nearest->isBroken = 0;
}

int UfSearcherRep::nearestStep() {
  if (nearest == NULL || nearest->isBroken) return -2;
  switch (nearest->width) {
    case 1:
      return nearest->step(*this, nearest->m1, nearest->q1);
    case 2:
      return nearest->step(*this, nearest->m2, nearest->q2);
    case 3:
      return nearest->step(*this, nearest->m3, nearest->q3);
  }
  return -1;
}

void UfSearcherRep::freeNearest() {
  delete nearest;
  nearest = NULL;
}
