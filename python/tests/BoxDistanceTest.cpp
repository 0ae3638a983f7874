// Exact comparison of point-to-rectangle distances where doubles mislead:
// sums that round to a tie, differences that round, squares beyond the
// double range, and subnormal gaps.
#include <gtest/gtest.h>

#include <cfloat>

#include "BoxDistance.h"

using tarvopy::SqDist;

namespace {

// The distance from the origin to a rectangle whose nearest point is
// (gx, gy), gx, gy >= 0.
SqDist gap(double gx, double gy) {
  return SqDist(0, 0, gx, gy, gx + 1, gy + 1);
}

struct Case {
  const char* what;
  SqDist a, b;
  int expected;  // sign of dist(a) - dist(b)
};

TEST(BoxDistance, ComparesExactly) {
  const Case cases[] = {
      {"equal sums", gap(3, 4), gap(5, 0), 0},
      {"inside and on the boundary", SqDist(1, 1, 0, 0, 2, 2),
       SqDist(2, 2, 0, 0, 2, 2), 0},
      {"inside against a subnormal gap", SqDist(1, 1, 0, 0, 2, 2),
       gap(DBL_TRUE_MIN, 0), -1},
      // 1 + 2^-54 rounds to 1.
      {"sum rounding to a tie", gap(1, 0x1p-27), gap(1, 0), 1},
      {"sum below the next square", gap(1, 0x1p-27), gap(1 + DBL_EPSILON, 0),
       -1},
      // The difference 0.3 - 0.1 of doubles falls just short of 0.2.
      {"difference rounding", SqDist(0.3, 0, 0.1, -1, 0.1, 1), gap(0.2, 0), -1},
      {"point left and below", SqDist(-1, -2, 0, 0, 1, 1), gap(2, 1), 0},
      {"squares overflowing", gap(1e200, 1), gap(1e200, 0), 1},
      {"gap overflowing", SqDist(-DBL_MAX, 0, DBL_MAX, 0, DBL_MAX, 0),
       SqDist(-DBL_MAX, 0, DBL_MAX / 2, 0, DBL_MAX, 0), 1},
      {"subnormal squares", gap(2 * DBL_TRUE_MIN, 0),
       gap(DBL_TRUE_MIN, DBL_TRUE_MIN), 1},
      {"subnormal tie", gap(DBL_TRUE_MIN, 0), gap(0, DBL_TRUE_MIN), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.a.compare(c.b), c.expected);
    EXPECT_EQ(c.b.compare(c.a), -c.expected);
  }
}

}  // namespace
