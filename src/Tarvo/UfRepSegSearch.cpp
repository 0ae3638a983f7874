// Segment searches: the range search's walk, but a member is entered or
// delivered only when its rectangle meets a closed segment, decided exactly
// in integers. For a long diagonal segment this cuts the nodes and records
// that merely share its bounding range.
#include <cmath>

#include "UfRep.h"

namespace {

// Integers of at most this magnitude are exact in a double and keep every
// product of SegQueryI::meets within 128 bits.
const double kMaxExact = 9007199254740992.0;  // 2^53

bool isExactInteger(double v) {
  return std::fabs(v) <= kMaxExact && std::trunc(v) == v;  // false for NaN
}

int32_t clampTo32(int64_t v) {
  return v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : (int32_t)v);
}

// The bounding range of ab; empty when a coordinate is NaN.
XyRange boundingRange(const XyPoint& a, const XyPoint& b) {
  XyRange r;
  if (std::isnan(a.x) || std::isnan(a.y) || std::isnan(b.x) ||
      std::isnan(b.y)) {
    r.setEmpty();
    return r;
  }
  r.ll = XyPoint(std::fmin(a.x, b.x), std::fmin(a.y, b.y));
  r.ur = XyPoint(std::fmax(a.x, b.x), std::fmax(a.y, b.y));
  return r;
}

}  // namespace

void SegQueryI::set(int64_t ax, int64_t ay, int64_t bx, int64_t by) {
  dx = bx - ax;
  dy = by - ay;
  c = (__int128)dx * ay - (__int128)dy * ax;
  // Every stored rectangle lies in the 32-bit plane, so the part of the box
  // outside it never matters; a box wholly outside it is empty.
  int64_t lx = ax < bx ? ax : bx, hx = ax < bx ? bx : ax;
  int64_t ly = ay < by ? ay : by, hy = ay < by ? by : ay;
  auto inPlane = [](int64_t x, int64_t y) {
    return x >= INT32_MIN && x <= INT32_MAX && y >= INT32_MIN && y <= INT32_MAX;
  };
  bool aIn = inPlane(ax, ay), bIn = inPlane(bx, by);
  hasEnd = aIn || bIn;
  end1X = hasEnd ? (int32_t)(aIn ? ax : bx) : 0;
  end1Y = hasEnd ? (int32_t)(aIn ? ay : by) : 0;
  end2X = hasEnd ? (int32_t)(bIn ? bx : ax) : 0;
  end2Y = hasEnd ? (int32_t)(bIn ? by : ay) : 0;
  if (hx < INT32_MIN || lx > INT32_MAX || hy < INT32_MIN || ly > INT32_MAX)
    box.setEmpty();
  else
    box = XyRangeI{clampTo32(lx), clampTo32(ly), clampTo32(hx), clampTo32(hy)};
}

int SearcherRep::setRegion(XyRange& region) {
  (void)region;
  return -1;
}

int SearcherRep::setSegment(const XyPoint& a, const XyPoint& b) {
  XyRange r = boundingRange(a, b);
  setRange(r);
  return -1;
}

int UfSearcherRep::setSegment(const XyPoint& a, const XyPoint& b) {
  if (!isExactInteger(a.x) || !isExactInteger(a.y) || !isExactInteger(b.x) ||
      !isExactInteger(b.y))
    return SearcherRep::setSegment(a, b);
  XyRange r = boundingRange(a, b);
  setRange(r);
  segQ.set((int64_t)a.x, (int64_t)a.y, (int64_t)b.x, (int64_t)b.y);
  isSegment = 1;
  return 0;
}

namespace {

// Out of the search loop: it runs only for members inside the segment's box,
// and inlined it would crowd the loop's registers.
__attribute__((noinline)) short lineMeets(const SegQueryI& q,
                                          const XyRangeI& r) {
  return q.lineMeets(r);
}

// r holds the point (x, y): then it meets every segment through the point.
inline bool holds(const XyRangeI& r, int32_t x, int32_t y) {
  return (r.llX <= x) & (x <= r.urX) & (r.llY <= y) & (y <= r.urY);
}

// The non-empty box b meets r, which is non-empty too: no difference of
// bounds is negative. One sign test, so that the loop keeps one branch here.
inline bool boxMeets(const XyRangeI& b, const XyRangeI& r) {
  return (((int64_t)b.urX - r.llX) | ((int64_t)r.urX - b.llX) |
          ((int64_t)b.urY - r.llY) | ((int64_t)r.urY - b.llY) |
          ((int64_t)r.urX - r.llX)) >= 0;
}

}  // namespace

// UfMemb::searchStep with the segment test in place of the range test: the
// same step (stepWhere), so that both searches deliver in the same order.
// Past the root the box is known not to be empty: the root's test includes
// that.
int UfMemb::segSearchStep(const SegQueryI& q) {
  const XyRangeI box = q.box;
  const int32_t e1x = q.end1X, e1y = q.end1Y, e2x = q.end2X, e2y = q.end2Y;
  const bool hasEnd = q.hasEnd;
  return stepWhere(
      [&q](const XyRangeI& r) { return q.meets(r) != 0; },
      [box, e1x, e1y, e2x, e2y, hasEnd, &q](const XyRangeI& r) {
        return boxMeets(box, r) &&
               ((hasEnd & (holds(r, e1x, e1y) | holds(r, e2x, e2y))) ||
                lineMeets(q, r));
      });
}
