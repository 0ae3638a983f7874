#include "analysis/SegSweep.h"

#include <algorithm>
#include <new>

#include "analysis/SegPredicates.h"

namespace {

typedef __int128 Int128;
typedef unsigned __int128 Uint128;

int signOf(Int128 v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }
Uint128 magnitude(Int128 v) { return v < 0 ? (Uint128)-v : (Uint128)v; }

// The 256-bit product of a and b as its high and low halves.
void multiplyWide(Uint128 a, Uint128 b, Uint128& hi, Uint128& lo) {
  uint64_t a0 = (uint64_t)a, a1 = (uint64_t)(a >> 64);
  uint64_t b0 = (uint64_t)b, b1 = (uint64_t)(b >> 64);
  Uint128 p00 = (Uint128)a0 * b0, p01 = (Uint128)a0 * b1;
  Uint128 p10 = (Uint128)a1 * b0, p11 = (Uint128)a1 * b1;
  Uint128 mid = (p00 >> 64) + (uint64_t)p01 + (uint64_t)p10;
  lo = (Uint128)(uint64_t)p00 | (Uint128)(uint64_t)mid << 64;
  hi = p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64);
}

// The sign of a * b - c * d, exactly.
int compareProducts(Int128 a, Int128 b, Int128 c, Int128 d) {
  int left = signOf(a) * signOf(b), right = signOf(c) * signOf(d);
  if (left != right) return left < right ? -1 : 1;
  if (left == 0) return 0;
  Uint128 h1, l1, h2, l2;
  multiplyWide(magnitude(a), magnitude(b), h1, l1);
  multiplyWide(magnitude(c), magnitude(d), h2, l2);
  int m = h1 != h2 ? (h1 < h2 ? -1 : 1) : (l1 != l2 ? (l1 < l2 ? -1 : 1) : 0);
  return left > 0 ? m : -m;
}

// A point with rational coordinates (x / d, y / d), d > 0. A crossing of two
// segments with 32-bit ends has |x|, |y| < 2^98 and d < 2^66.
struct RatPoint {
  Int128 x, y, d;
};

RatPoint fromInt(const XyPointI& p) { return RatPoint{p.x, p.y, 1}; }

// Lexicographic comparison (x, then y), as lexCompare of integer points.
int lexCompareRat(const RatPoint& p, const RatPoint& q) {
  int c = compareProducts(p.x, q.d, q.x, p.d);
  return c != 0 ? c : compareProducts(p.y, q.d, q.y, p.d);
}

// side (SegPredicates.h) for a rational point.
int sideRat(const Seg& a, const RatPoint& p) {
  Int128 dx = (Int128)a.end.x - a.start.x, dy = (Int128)a.end.y - a.start.y;
  Int128 u = p.x - (Int128)a.start.x * p.d;
  Int128 v = p.y - (Int128)a.start.y * p.d;
  return compareProducts(dx, v, dy, u);
}

// The two segments cross at one point inside both.
bool crossInside(const Seg& a, const Seg& b) {
  short hs[4];
  fillHs(a, b, hs);
  return crossesLine(hs) && crossesLine(hs + 2);
}

// The point where a and b cross (crossInside).
RatPoint crossingPoint(const Seg& a, const Seg& b) {
  Int128 rx = (Int128)a.end.x - a.start.x, ry = (Int128)a.end.y - a.start.y;
  Int128 qx = (Int128)b.end.x - b.start.x, qy = (Int128)b.end.y - b.start.y;
  Int128 cx = (Int128)b.start.x - a.start.x, cy = (Int128)b.start.y - a.start.y;
  Int128 d = rx * qy - ry * qx;
  Int128 t = cx * qy - cy * qx;
  RatPoint p{(Int128)a.start.x * d + rx * t, (Int128)a.start.y * d + ry * t, d};
  if (d < 0) p = RatPoint{-p.x, -p.y, -d};
  return p;
}

// Order of directions from a common point, counter-clockwise from the
// positive x axis; 0 for the same direction.
struct Direction {
  int64_t dx, dy;
  int half() const { return dy > 0 || (dy == 0 && dx > 0) ? 0 : 1; }
};
int compareDirections(const Direction& a, const Direction& b) {
  int ha = a.half(), hb = b.half();
  if (ha != hb) return ha < hb ? -1 : 1;
  Int128 c = (Int128)a.dx * b.dy - (Int128)a.dy * b.dx;
  return c > 0 ? -1 : (c < 0 ? 1 : 0);
}

// Order of segments through a point just after it, from below to above:
// by slope, a vertical segment last. Segments' directions go from start to
// end, so dx >= 0 and dy > 0 where dx = 0.
int compareSlopes(const Seg& a, const Seg& b) {
  Int128 ax = (Int128)a.end.x - a.start.x, ay = (Int128)a.end.y - a.start.y;
  Int128 bx = (Int128)b.end.x - b.start.x, by = (Int128)b.end.y - b.start.y;
  Int128 c = ax * by - ay * bx;
  return c > 0 ? -1 : (c < 0 ? 1 : 0);
}

struct EndEvent {
  XyPointI p;
  int32_t seg;
  uint8_t slot;  // 0 for the start, 1 for the end
};

// The sweep line: a treap in the line's order of the segments it meets, one
// node per segment, with split and merge only, so that the order is never
// asked of two segments, only of a segment and the point of the event.
class SweepLine {
 public:
  explicit SweepLine(int32_t n) : nodes((size_t)n) {
    uint64_t s = 0x9e3779b97f4a7c15ULL;
    for (Node& node : nodes) {
      s ^= s << 13;
      s ^= s >> 7;
      s ^= s << 17;
      node.prio = (uint32_t)(s >> 32);
    }
  }
  int32_t root = -1;

  // Cuts t into the prefix where lower holds and the rest.
  template <class Pred>
  void split(int32_t t, const Pred& lower, int32_t& l, int32_t& r) {
    if (t < 0) {
      l = r = -1;
      return;
    }
    Node& node = nodes[(size_t)t];
    if (lower(t)) {
      split(node.right, lower, node.right, r);
      l = t;
    } else {
      split(node.left, lower, l, node.left);
      r = t;
    }
  }
  int32_t merge(int32_t l, int32_t r) {
    if (l < 0) return r;
    if (r < 0) return l;
    if (nodes[(size_t)l].prio > nodes[(size_t)r].prio) {
      nodes[(size_t)l].right = merge(nodes[(size_t)l].right, r);
      return l;
    }
    nodes[(size_t)r].left = merge(l, nodes[(size_t)r].left);
    return r;
  }
  int32_t single(int32_t t) {
    nodes[(size_t)t].left = nodes[(size_t)t].right = -1;
    return t;
  }
  int32_t first(int32_t t) const {
    if (t < 0) return -1;
    while (nodes[(size_t)t].left >= 0) t = nodes[(size_t)t].left;
    return t;
  }
  int32_t last(int32_t t) const {
    if (t < 0) return -1;
    while (nodes[(size_t)t].right >= 0) t = nodes[(size_t)t].right;
    return t;
  }
  void collect(int32_t t, std::vector<int32_t>& out) const {
    while (t >= 0) {
      collect(nodes[(size_t)t].left, out);
      out.push_back(t);
      t = nodes[(size_t)t].right;
    }
  }

 private:
  struct Node {
    int32_t left = -1, right = -1;
    uint32_t prio = 0;
  };
  std::vector<Node> nodes;
};

class Sweep {
 public:
  Sweep(const Seg* const* s, int32_t n, SweepPairs& o)
      : segs(s), num(n), out(o), line(n) {}

  void run() {
    out.pairs.clear();
    out.endMetAtJoint.assign((size_t)num * 2, 0);
    ends.reserve((size_t)num * 2);
    for (int32_t i = 0; i < num; ++i) {
      ends.push_back(EndEvent{segs[i]->start, i, 0});
      ends.push_back(EndEvent{segs[i]->end, i, 1});
    }
    std::sort(ends.begin(), ends.end(),
              [](const EndEvent& a, const EndEvent& b) {
                short c = lexCompare(a.p, b.p);
                return c != 0 ? c < 0 : a.seg < b.seg;
              });
    joints();
    sweep();
    std::sort(out.pairs.begin(), out.pairs.end());
    out.pairs.erase(std::unique(out.pairs.begin(), out.pairs.end()),
                    out.pairs.end());
  }

 private:
  const Seg* const* segs;
  int32_t num;
  SweepPairs& out;
  SweepLine line;
  std::vector<EndEvent> ends;

  const Seg& seg(int32_t i) const { return *segs[i]; }
  void addPair(int32_t a, int32_t b) {
    out.pairs.emplace_back(std::min(a, b), std::max(a, b));
  }

  // Segments that share an end point: the ends met from another direction,
  // and the pairs that leave it in the same one.
  void joints() {
    std::vector<std::pair<Direction, int32_t>> group;
    for (size_t from = 0; from < ends.size();) {
      size_t to = from + 1;
      while (to < ends.size() && ends[to].p == ends[from].p) ++to;
      if (to - from > 1) {
        group.clear();
        for (size_t k = from; k < to; ++k) {
          const Seg& s = seg(ends[k].seg);
          const XyPointI& other = ends[k].slot == 0 ? s.end : s.start;
          Direction d{(int64_t)other.x - ends[k].p.x,
                      (int64_t)other.y - ends[k].p.y};
          group.emplace_back(d, (int32_t)k);
        }
        std::sort(group.begin(), group.end(),
                  [](const std::pair<Direction, int32_t>& a,
                     const std::pair<Direction, int32_t>& b) {
                    int c = compareDirections(a.first, b.first);
                    return c != 0 ? c < 0 : a.second < b.second;
                  });
        bool twoDirections = false;
        for (size_t g = 0; g < group.size();) {
          size_t h = g + 1;
          while (h < group.size() &&
                 compareDirections(group[g].first, group[h].first) == 0)
            ++h;
          if (g > 0 || h < group.size()) twoDirections = true;
          for (size_t i = g; i < h; ++i)
            for (size_t j = i + 1; j < h; ++j)
              addPair(ends[(size_t)group[i].second].seg,
                      ends[(size_t)group[j].second].seg);
          g = h;
        }
        if (twoDirections)
          for (size_t k = from; k < to; ++k)
            out.endMetAtJoint[(size_t)ends[k].seg * 2 + ends[k].slot] = 1;
      }
      from = to;
    }
  }

  // Where segment t lies against the event point: -1 below, 0 through it,
  // +1 above. A vertical segment on the line meets only points on it.
  int place(int32_t t, const RatPoint& p, const XyPointI* ip) const {
    const Seg& s = seg(t);
    if (s.start.x == s.end.x) return 0;
    int sd = ip != nullptr ? side(s, *ip) : sideRat(s, p);
    return -sd;
  }

  void schedule(int32_t a, int32_t b, const RatPoint& p,
                std::vector<RatPoint>& heap) {
    if (a < 0 || b < 0 || !crossInside(seg(a), seg(b))) return;
    RatPoint q = crossingPoint(seg(a), seg(b));
    if (lexCompareRat(q, p) <= 0) return;
    heap.push_back(q);
    std::push_heap(heap.begin(), heap.end(), laterFirst);
  }
  static bool laterFirst(const RatPoint& a, const RatPoint& b) {
    return lexCompareRat(a, b) > 0;
  }

  void sweep() {
    std::vector<RatPoint> heap;  // crossings ahead, the least on top
    std::vector<int32_t> through, starts, cross, ending, middle;
    size_t e = 0;
    while (e < ends.size() || !heap.empty()) {
      RatPoint p;
      XyPointI ip;
      bool isEnd = e < ends.size() &&
                   (heap.empty() ||
                    lexCompareRat(fromInt(ends[e].p), heap.front()) <= 0);
      if (isEnd) {
        ip = ends[e].p;
        p = fromInt(ip);
      } else {
        p = heap.front();
      }
      while (!heap.empty() && lexCompareRat(heap.front(), p) == 0) {
        std::pop_heap(heap.begin(), heap.end(), laterFirst);
        heap.pop_back();
      }
      starts.clear();
      if (isEnd)
        for (; e < ends.size() && ends[e].p == ip; ++e)
          if (ends[e].slot == 0) starts.push_back(ends[e].seg);
      const XyPointI* at = isEnd ? &ip : nullptr;

      int32_t below, rest, onPoint, above;
      line.split(
          line.root, [&](int32_t t) { return place(t, p, at) < 0; }, below,
          rest);
      line.split(
          rest, [&](int32_t t) { return place(t, p, at) <= 0; }, onPoint,
          above);
      through.clear();
      line.collect(onPoint, through);
      cross.clear();
      ending.clear();
      for (int32_t t : through)
        (isEnd && seg(t).end == ip ? ending : cross).push_back(t);

      auto bySlope = [&](int32_t a, int32_t b) {
        int c = compareSlopes(seg(a), seg(b));
        return c != 0 ? c < 0 : a < b;
      };
      std::sort(cross.begin(), cross.end(), bySlope);
      // Segments through the point in different directions cross there.
      for (size_t g = 0; g < cross.size();) {
        size_t h = g + 1;
        while (h < cross.size() &&
               compareSlopes(seg(cross[g]), seg(cross[h])) == 0)
          ++h;
        for (size_t i = g; i < h; ++i)
          for (size_t j = h; j < cross.size(); ++j) addPair(cross[i], cross[j]);
        g = h;
      }
      for (int32_t c : cross) {
        for (int32_t t : ending) addPair(c, t);
        for (int32_t t : starts) addPair(c, t);
      }

      middle.clear();
      middle.insert(middle.end(), cross.begin(), cross.end());
      middle.insert(middle.end(), starts.begin(), starts.end());
      std::sort(middle.begin(), middle.end(), bySlope);
      int32_t mid = -1;
      for (int32_t t : middle) mid = line.merge(mid, line.single(t));
      int32_t lo = line.last(below), hi = line.first(above);
      if (middle.empty()) {
        schedule(lo, hi, p, heap);
      } else {
        schedule(lo, middle.front(), p, heap);
        schedule(middle.back(), hi, p, heap);
      }
      line.root = line.merge(line.merge(below, mid), above);
    }
  }
};

}  // namespace

int sweepSegments(const Seg* const* segs, int32_t n, SweepPairs& out) {
  try {
    Sweep sweep(segs, n, out);
    sweep.run();
  } catch (const std::bad_alloc&) {
    out.pairs.clear();
    out.endMetAtJoint.clear();
    return -1;
  }
  return 0;
}
