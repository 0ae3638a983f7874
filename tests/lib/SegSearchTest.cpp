// Searches shaped as a closed segment: judged against an independent test
// (end point inside, or a crossing with one of the rectangle's edges) and
// against the delivery order of the range search over the segment's box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "TestTree.h"

namespace {

struct P {
  int64_t x, y;
};

int orient(P a, P b, P c) {
  __int128 v =
      (__int128)(b.x - a.x) * (c.y - a.y) - (__int128)(b.y - a.y) * (c.x - a.x);
  return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

bool between(int64_t a, int64_t b, int64_t v) {
  return (a <= v && v <= b) || (b <= v && v <= a);
}

// p lies on the closed segment ab.
bool onSegment(P a, P b, P p) {
  return orient(a, b, p) == 0 && between(a.x, b.x, p.x) &&
         between(a.y, b.y, p.y);
}

bool segmentsMeet(P a, P b, P c, P d) {
  if (orient(a, b, c) * orient(a, b, d) < 0 &&
      orient(c, d, a) * orient(c, d, b) < 0)
    return true;
  return onSegment(a, b, c) || onSegment(a, b, d) || onSegment(c, d, a) ||
         onSegment(c, d, b);
}

bool inside(const XyRangeI& r, P p) {
  return r.llX <= p.x && p.x <= r.urX && r.llY <= p.y && p.y <= r.urY;
}

// The closed segment ab meets the non-empty rectangle r.
bool segmentMeetsRect(P a, P b, const XyRangeI& r) {
  if (r.isEmpty()) return false;
  if (inside(r, a) || inside(r, b)) return true;
  P c[4] = {{r.llX, r.llY}, {r.urX, r.llY}, {r.urX, r.urY}, {r.llX, r.urY}};
  for (int k = 0; k < 4; ++k)
    if (segmentsMeet(a, b, c[k], c[(k + 1) % 4])) return true;
  return false;
}

XyPoint pt(P p) { return XyPoint((double)p.x, (double)p.y); }

std::vector<int> segmentIds(XyRtree& tree, XyPoint a, XyPoint b,
                            int* result = nullptr) {
  Searcher s(tree);
  int r = s.setSegment(a, b);
  if (result) *result = r;
  return collectSearch(s);
}

XyRange boxOf(XyPoint a, XyPoint b) {
  return rect(std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmax(a.x, b.x),
              std::fmax(a.y, b.y));
}

// What the segment search must deliver: the range search over the segment's
// bounding range, keeping the records whose stored rectangle meets ab.
std::vector<int> expectedSegment(TestTree& tt, P a, P b) {
  std::vector<int> out;
  for (int id : searchIds(tt.tree, boxOf(pt(a), pt(b))))
    if (segmentMeetsRect(a, b, tt.store.rects[(size_t)id].rngI()))
      out.push_back(id);
  return out;
}

TEST(SegSearch, CasesAroundOneRectangle) {
  const int64_t MAX = INT32_MAX, MIN = INT32_MIN, BIG = int64_t(1) << 40;
  struct {
    const char* name;
    P a, b;
    bool delivered;
  } cases[] = {
      {"diagonal past the corner", {5, 16}, {16, 5}, false},
      {"diagonal touching the corner", {5, 15}, {15, 5}, true},
      {"diagonal across", {-5, 3}, {12, 9}, true},
      {"reversed ends", {12, 9}, {-5, 3}, true},
      {"along an edge", {10, -5}, {10, 20}, true},
      {"parallel beside an edge", {11, -5}, {11, 20}, false},
      {"horizontal through", {-3, 4}, {30, 4}, true},
      {"ends on the boundary", {0, 5}, {-7, 30}, true},
      {"wholly inside", {2, 3}, {4, 8}, true},
      {"point inside", {3, 3}, {3, 3}, true},
      {"point on the corner", {0, 10}, {0, 10}, true},
      {"point outside", {11, 3}, {11, 3}, false},
      {"plane-wide diagonal missing", {MIN, MAX}, {MAX, MIN}, false},
      {"plane-wide diagonal hitting", {MIN, MIN}, {MAX, MAX}, true},
      {"beyond the 32-bit plane, hitting", {-BIG, -BIG}, {BIG, BIG}, true},
      {"beyond the 32-bit plane, missing",
       {-BIG, BIG},
       {BIG, -BIG + 100},
       false},
      {"wholly outside the 32-bit plane", {BIG, 0}, {2 * BIG, 5}, false},
  };
  TestTree tt;
  tt.insert(0, 0, 10, 10);
  for (auto& tc : cases) {
    ASSERT_EQ(segmentMeetsRect(tc.a, tc.b, rectI(0, 0, 10, 10)), tc.delivered)
        << "oracle: " << tc.name;
    int r = 1;
    EXPECT_EQ(segmentIds(tt.tree, pt(tc.a), pt(tc.b), &r).size(),
              tc.delivered ? 1u : 0u)
        << tc.name;
    EXPECT_EQ(r, 0) << tc.name;
  }
}

TEST(SegSearch, RecordsAtThePlaneEdges) {
  TestTree tt;
  tt.insert(unlimitedRange());
  tt.insert(rect(INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN));
  tt.insert(rect(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX));
  tt.insert(rect(INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN));
  const int64_t MAX = INT32_MAX, MIN = INT32_MIN, BIG = int64_t(1) << 53;
  P segs[][2] = {{{MIN, MIN}, {MAX, MAX}},   {{MIN, MAX}, {MAX, MIN}},
                 {{-BIG, -BIG}, {BIG, BIG}}, {{MAX, MIN}, {MAX, MIN}},
                 {{MAX, -BIG}, {MAX, BIG}},  {{BIG, -BIG}, {-BIG, BIG}},
                 {{MIN, 0}, {MAX, 1}}};
  for (auto& s : segs)
    EXPECT_EQ(segmentIds(tt.tree, pt(s[0]), pt(s[1])),
              expectedSegment(tt, s[0], s[1]))
        << s[0].x << "," << s[0].y << " " << s[1].x << "," << s[1].y;
}

// Random trees of several sizes, some records deleted, against random long,
// short, axis-parallel and point segments.
TEST(SegSearch, RandomTreesMatchTheFilteredRangeSearch) {
  const int sizes[] = {0, 1, 10, 11, 120, 2500};
  for (int size : sizes) {
    std::mt19937 gen((unsigned)size + 17);
    auto below = [&](int n) { return (int)(gen() % (uint32_t)n); };
    const int world = 1000;
    TestTree tt;
    for (int i = 0; i < size; ++i) {
      double x = below(world), y = below(world);
      if (below(3) == 0) x += below(1000) / 1000.0;  // rounded outward
      double w = below(8) == 0 ? 0 : below(40),
             h = below(8) == 0 ? 0 : below(40);
      if (below(50) == 0) w = h = world;  // a large one
      tt.insert(x, y, x + w, y + h);
    }
    for (int i = 0; i < size / 5; ++i) tt.del(below(size));

    for (int q = 0; q < 300; ++q) {
      P a{below(world + 100) - 50, below(world + 100) - 50}, b;
      switch (q % 5) {
        case 0:  // long, across the whole world
          b = P{below(world + 100) - 50, below(world + 100) - 50};
          break;
        case 1:  // short
          b = P{a.x + below(60) - 30, a.y + below(60) - 30};
          break;
        case 2:  // axis-parallel
          b = below(2) ? P{a.x, below(world)} : P{below(world), a.y};
          break;
        case 3:  // a point
          b = a;
          break;
        default:  // nearly parallel to an axis, long
          b = P{a.x + world, a.y + below(5) - 2};
          break;
      }
      ASSERT_EQ(segmentIds(tt.tree, pt(a), pt(b)), expectedSegment(tt, a, b))
          << "size " << size << " segment " << a.x << "," << a.y << " " << b.x
          << "," << b.y;
    }
  }
}

// Every record below the node nd, whose members stand at the given level.
void idsBelow(UfRep& rep, UfNode* nd, int level, std::vector<int>& out) {
  for (int j = 0; j < nd->n; ++j) {
    if (level == rep.numLevels - 1)
      out.push_back(nd->memb(j).id.idx);
    else
      idsBelow(rep, nd->memb(j).id.node, level + 1, out);
  }
}

TEST(SegSearch, EntersOnlyCoversThatMeetTheSegment) {
  // Records along the diagonal of (0,0)-(100,100), enough for inner nodes.
  TestTree tt;
  for (int k = 0; k < 30; ++k) tt.insert(k * 3, k * 3, k * 3 + 1, k * 3 + 1);
  ASSERT_GE(tt.rep().numLevels, 3);
  NodeMemb& m = tt.top()->memb(0);
  XyRangeI saved = m.rng;
  std::vector<int> under;
  idsBelow(tt.rep(), m.id.node, 2, under);
  // A cover inside the segment's box that its line leaves on one side hides
  // the records below it from the segment search, not from the range search.
  m.rng = rectI(90, 0, 100, 10);
  std::vector<int> got = segmentIds(tt.tree, XyPoint(0, 0), XyPoint(100, 100));
  std::vector<int> boxed = searchIds(tt.tree, rect(0, 0, 100, 100));
  m.rng = saved;
  EXPECT_EQ(got.size() + under.size(), 30u);
  for (int id : under)
    EXPECT_EQ(std::count(got.begin(), got.end(), id), 0) << id;
  EXPECT_EQ(boxed.size(), 30u);
}

TEST(SegSearch, FractionalEndsSearchTheBoundingRange) {
  TestTree tt;
  tt.insert(0, 0, 10, 10);
  tt.insert(8, 8, 9, 14);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  int r = 0;
  // The line misses the first rectangle, but its box meets both.
  EXPECT_EQ(segmentIds(tt.tree, XyPoint(5.5, 16), XyPoint(16, 5), &r),
            (std::vector<int>{0, 1}));
  EXPECT_EQ(r, -1);
  EXPECT_EQ(segmentIds(tt.tree, XyPoint(5, 16), XyPoint(16, 5), &r),
            (std::vector<int>{1}));
  EXPECT_EQ(r, 0);
  EXPECT_TRUE(segmentIds(tt.tree, XyPoint(nan, 0), XyPoint(16, 5), &r).empty());
  EXPECT_EQ(r, -1);
  // Beyond 2^53 a double is no longer exact at every integer.
  EXPECT_EQ(
      segmentIds(tt.tree, XyPoint(-0x1p54, 0), XyPoint(16, 16), &r).size(), 2u);
  EXPECT_EQ(r, -1);
}

TEST(SegSearch, SetRangeEndsTheSegmentShape) {
  TestTree tt;
  tt.insert(0, 0, 10, 10);
  tt.insert(8, 8, 9, 14);
  Searcher s(tt.tree);
  ASSERT_EQ(s.setSegment(XyPoint(5, 16), XyPoint(16, 5)), 0);
  EXPECT_STREQ(s.searchRng().str(), "(5.0,5.0),(16.0,16.0)");
  EXPECT_EQ(collectSearch(s), (std::vector<int>{1}));
  XyRange box = s.searchRng();
  s.setRange(box);
  EXPECT_EQ(collectSearch(s), (std::vector<int>{0, 1}));
}

}  // namespace
