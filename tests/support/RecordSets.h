// Record sets for the packing and nearest tests, brute-force answers to
// compare the tree's searches with, and a fingerprint of a tree's shape.
#ifndef TARVO_TESTS_RECORDSETS_H
#define TARVO_TESTS_RECORDSETS_H

#include <algorithm>
#include <boost/multiprecision/cpp_int.hpp>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "UfRep.h"

enum class Layout { uniform, clustered, allEqual, oneLine };

inline const char* layoutName(Layout l) {
  switch (l) {
    case Layout::uniform:
      return "uniform";
    case Layout::clustered:
      return "clustered";
    case Layout::allEqual:
      return "allEqual";
    case Layout::oneLine:
      return "oneLine";
  }
  return "?";
}

// Integer rectangles (points and zero-width ones included), reproducible
// from the seed. uniform: spread over a square with room for every record;
// clustered: around five centres, heavily overlapping; allEqual: one
// rectangle n times; oneLine: zero-height rectangles on the line y = 7.
inline std::vector<XyRange> makeRects(Layout layout, int n, uint64_t seed) {
  std::mt19937_64 rnd(seed);
  auto below = [&](int64_t k) {
    return (double)(int64_t)(rnd() % (uint64_t)k);
  };
  const int64_t side = (int64_t)(64 * std::sqrt((double)n)) + 1;
  std::vector<XyRange> rects;
  double cx[5], cy[5];
  for (int c = 0; c < 5; c++) {
    cx[c] = below(side);
    cy[c] = below(side);
  }
  for (int i = 0; i < n; i++) {
    double x = 0, y = 0, w = below(33), h = below(33);
    switch (layout) {
      case Layout::uniform:
        x = below(side);
        y = below(side);
        break;
      case Layout::clustered: {
        int c = (int)below(5);
        x = cx[c] + below(41) - 20;
        y = cy[c] + below(41) - 20;
        break;
      }
      case Layout::allEqual:
        x = 5, y = 5, w = 4, h = 4;
        break;
      case Layout::oneLine:
        x = below(side);
        y = 7;
        h = 0;
        break;
    }
    rects.push_back(XyRange(x, y, x + w, y + h));
  }
  return rects;
}

inline std::vector<RecId> idsUpTo(int n) {
  std::vector<RecId> ids;
  for (int i = 0; i < n; i++) ids.push_back(RecId(i));
  return ids;
}

// The rectangle the tree stores for a record, or an empty one when the tree
// would not place it.
inline XyRangeI storedRng(const XyRange& r) {
  XyRangeI s = r.rngI();
  if (s.isEmpty() || s.urY < s.llY) return XyRangeI::empty();
  return s;
}

// Records whose stored rectangle meets q (closed bounds), rising.
inline std::vector<int> scanMeeting(const std::vector<XyRange>& rects,
                                    const XyRangeI& q) {
  std::vector<int> out;
  for (size_t i = 0; i < rects.size(); i++) {
    XyRangeI s = storedRng(rects[i]);
    if (s.isEmpty() || q.isEmpty()) continue;
    if (s.llX <= q.urX && q.llX <= s.urX && s.llY <= q.urY && q.llY <= s.urY)
      out.push_back((int)i);
  }
  return out;
}

typedef boost::multiprecision::cpp_rational Rational;

// Exact squared distance from p to r.
inline Rational exactDist2(const XyRangeI& r, const XyPoint& p) {
  Rational px(p.x), py(p.y), dx(0), dy(0);
  if (px < r.llX) dx = Rational(r.llX) - px;
  if (px > r.urX) dx = px - Rational(r.urX);
  if (py < r.llY) dy = Rational(r.llY) - py;
  if (py > r.urY) dy = py - Rational(r.urY);
  return dx * dx + dy * dy;
}

// Placed records by exact distance from p, equal distances by identifier.
inline std::vector<int> nearestOrder(const std::vector<XyRange>& rects,
                                     const XyPoint& p) {
  std::vector<std::pair<Rational, int>> v;
  for (size_t i = 0; i < rects.size(); i++) {
    XyRangeI s = storedRng(rects[i]);
    if (!s.isEmpty()) v.push_back({exactDist2(s, p), (int)i});
  }
  std::sort(v.begin(), v.end());
  std::vector<int> out;
  for (auto& e : v) out.push_back(e.second);
  return out;
}

// Pre-order over the nodes: number, count, then every member's rectangle
// and, at the leaf level, its identifier.
inline void appendShape(UfRep& rep, UfNode* nd, int level,
                        std::vector<int64_t>& out) {
  out.push_back(nd->num);
  out.push_back(nd->n);
  for (int j = 0; j < nd->n; j++) {
    const NodeMemb& m = nd->memb(j);
    out.insert(out.end(), {m.rng.llX, m.rng.llY, m.rng.urX, m.rng.urY});
    if (level == rep.numLevels - 1)
      out.push_back(m.id.word);
    else
      appendShape(rep, m.id.node, level + 1, out);
  }
}

inline std::vector<int64_t> shapeOf(UfRep& rep) {
  std::vector<int64_t> out = {rep.numLevels, rep.numRecords,
                              rep.numCreatedNodes};
  if (rep.root.id.node != NULL) appendShape(rep, rep.root.id.node, 1, out);
  return out;
}

#endif  // TARVO_TESTS_RECORDSETS_H
