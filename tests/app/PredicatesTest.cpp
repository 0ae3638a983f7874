#include <gtest/gtest.h>

#include "analysis/SegPredicates.h"

namespace {

constexpr int32_t MIN32 = -2147483647 - 1;
constexpr int32_t MAX32 = 2147483647;

Seg seg(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  Seg s;
  s.start = XyPointI(x1, y1);
  s.end = XyPointI(x2, y2);
  return s;
}

struct SideCase {
  Seg a;       // reference segment, start < end
  XyPointI p;  // tested point
  short side;  // expected side
};

TEST(Side, TellsLeftRightAndOnLineExactly) {
  const SideCase cases[] = {
      {seg(0, 0, 2, 0), {1, 1}, 1},
      {seg(0, 0, 2, 0), {1, -1}, -1},
      {seg(0, 0, 2, 0), {5, 0}, 0},  // on the line beyond the segment
      {seg(0, 0, 2, 0), {-3, 0}, 0},
      // Products differ by 1 near 4e18, where doubles see no difference.
      {seg(0, 0, 2000000000, 1999999999), {-1999999999, -1999999998}, 1},
      // Differences beyond 32 bits and products beyond 64 bits.
      {seg(MIN32, MIN32, MAX32, MAX32 - 1), {MAX32, MAX32}, 1},
      {seg(MIN32, MIN32, MAX32, MAX32), {MAX32, MAX32 - 1}, -1},
      {seg(MIN32, MIN32, MAX32, MAX32), {-1, -1}, 0},
      {seg(MIN32, MAX32, MAX32, MIN32), {MIN32, MIN32}, -1},
  };
  for (const SideCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p.x << "," << c.p.y);
    EXPECT_EQ(c.side, side(c.a, c.p));
  }
}

TEST(FillHs, HoldsBothSidePairsInOrder) {
  short hs[4];
  fillHs(seg(0, 0, 2, 0), seg(1, -1, 1, 1), hs);
  EXPECT_EQ(-1, hs[0]);
  EXPECT_EQ(1, hs[1]);
  EXPECT_EQ(1, hs[2]);
  EXPECT_EQ(-1, hs[3]);
  EXPECT_TRUE(crossesLine(hs));
  EXPECT_TRUE(crossesLine(hs + 2));
}

struct SidePairCase {
  short sides[2];  // sides of the tested segment's two ends
  short onLine;    // expected isOnLine
  short reaches;   // expected reachesLine
  short crosses;   // expected crossesLine
};

TEST(SidePairTests, FollowTheTwoSides) {
  const SidePairCase cases[] = {
      {{0, 0}, 1, 0, 0},  {{0, 1}, 0, 1, 0},  {{-1, 0}, 0, 1, 0},
      {{-1, 1}, 0, 1, 1}, {{1, -1}, 0, 1, 1}, {{1, 1}, 0, 0, 0},
  };
  for (const SidePairCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sides[0] << "," << c.sides[1]);
    EXPECT_EQ(c.onLine, isOnLine(c.sides));
    EXPECT_EQ(c.reaches, reachesLine(c.sides));
    EXPECT_EQ(c.crosses, crossesLine(c.sides));
  }
}

TEST(LexCompare, ComparesXThenYSigned) {
  EXPECT_EQ(-1, lexCompare({MIN32, 5}, {MAX32, 0}));
  EXPECT_EQ(1, lexCompare({1, MIN32}, {0, MAX32}));
  EXPECT_EQ(-1, lexCompare({1, -1}, {1, 0}));
  EXPECT_EQ(1, lexCompare({1, 1}, {1, 0}));
  EXPECT_EQ(0, lexCompare({3, 4}, {3, 4}));
}

struct LxCase {
  Seg a, b;           // the pair, each with start < end
  short lx[4];        // expected fillLx
  short overlap;      // expected spansOverlap
  short coversStart;  // expected coversEnd at A's start
  short coversEnd_;   // expected coversEnd at A's end
};

TEST(FillLx, DecidesOverlapAndEndCoverage) {
  const LxCase cases[] = {
      // Continuation beyond A's end.
      {seg(0, 0, 1, 0), seg(1, 0, 2, 0), {1, 0, 1, 1}, 1, 0, 1},
      // Common start, shorter B: no end covered.
      {seg(0, 0, 2, 0), seg(0, 0, 1, 0), {0, -1, 1, -1}, 1, 0, 0},
      // B contains A on both sides.
      {seg(1, 0, 2, 0), seg(0, 0, 3, 0), {-1, -1, 1, 1}, 1, 1, 1},
      // B ends exactly at A's start.
      {seg(0, 0, 1, 0), seg(-1, 0, 0, 0), {-1, -1, 0, -1}, 1, 1, 0},
      // Disjoint spans.
      {seg(2, 0, 3, 0), seg(0, 0, 1, 0), {-1, -1, -1, -1}, 0, 0, 0},
      // Vertical: y decides on equal x.
      {seg(0, 0, 0, 2), seg(0, 1, 0, 3), {1, -1, 1, 1}, 1, 0, 1},
  };
  for (const LxCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.b.start.x << "," << c.b.start.y);
    short lx[4];
    fillLx(c.a, c.b, lx);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.lx[i], lx[i]) << "at " << i;
    EXPECT_EQ(c.overlap, spansOverlap(lx));
    EXPECT_EQ(c.coversStart, coversEnd(lx, EndIdx::START));
    EXPECT_EQ(c.coversEnd_, coversEnd(lx, EndIdx::END));
  }
}

TEST(IsWithin, IncludesBothBounds) {
  const short within[][2] = {{0, -1}, {1, -1}, {1, 0}};
  const short outside[][2] = {{-1, -1}, {1, 1}};
  for (const auto& q : within) EXPECT_TRUE(isWithin(q));
  for (const auto& q : outside) EXPECT_FALSE(isWithin(q));
}

}  // namespace
