// The exact pixel tests of the snap rounding on their boundary cases: a
// pixel holds its lower and left sides and its lower-left corner only.
#include <gtest/gtest.h>

#include <climits>

#include "analysis/SnapRounding.h"

namespace {

TEST(SnapRounding, PixelsAreHalfOpenSquares) {
  struct Case {
    XyPointI a, b, c;
    bool meets;
  };
  const Case cases[] = {
      // A diagonal leaves (0,0) through the corner (1/2,-1/2), which belongs
      // to (1,0); the corner (1/2,1/2) belongs to (1,1) alone.
      {{0, 0}, {1, -1}, {1, 0}, true},
      {{0, 0}, {1, -1}, {0, -1}, false},
      {{0, 0}, {1, 1}, {1, 0}, false},
      {{0, 0}, {1, 1}, {0, 1}, false},
      {{0, 0}, {1, 1}, {1, 1}, true},
      // (1,1) to (3,0) passes (2,1/2), on the lower side of (2,1), then
      // runs through (2,0) up to its open right side; (1,0) to (3,1) passes
      // the same point the other way.
      {{1, 1}, {3, 0}, {2, 1}, true},
      {{1, 1}, {3, 0}, {2, 0}, true},
      {{1, 1}, {3, 0}, {3, 1}, false},
      {{1, 0}, {3, 1}, {2, 1}, true},
      // Vertical and horizontal segments, and a point.
      {{5, -3}, {5, 3}, {5, 0}, true},
      {{5, -3}, {5, 3}, {4, 0}, false},
      {{5, -3}, {5, 3}, {5, 4}, false},
      {{-3, 7}, {3, 7}, {0, 7}, true},
      {{2, 2}, {2, 2}, {2, 2}, true},
      {{2, 2}, {2, 2}, {2, 3}, false},
      // At the limits of the plane, with differences of 33 bits.
      {{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, {0, 0}, true},
      {{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, {0, -1}, false},
      // x + y = -1 passes the lower-left corner of (0,0), and not (1,0).
      {{INT_MIN, INT_MAX}, {INT_MAX, INT_MIN}, {0, -1}, true},
      {{INT_MIN, INT_MAX}, {INT_MAX, INT_MIN}, {0, 0}, true},
      {{INT_MIN, INT_MAX}, {INT_MAX, INT_MIN}, {1, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "(" << c.a.x << "," << c.a.y << "),(" << c.b.x << ","
                 << c.b.y << ") and pixel (" << c.c.x << "," << c.c.y << ")");
    EXPECT_EQ(meetsPixel(c.a, c.b, c.c), c.meets);
    EXPECT_EQ(meetsPixel(c.b, c.a, c.c), c.meets);
  }
}

TEST(SnapRounding, CrossingsRoundHalvesUp) {
  struct Case {
    Seg a, b;
    XyPointI pixel;
  };
  const Case cases[] = {
      {Seg::fromEnds({0, 0}, {5, 5}), Seg::fromEnds({0, 5}, {5, 0}), {3, 3}},
      {Seg::fromEnds({0, 0}, {10, 1}), Seg::fromEnds({0, 1}, {10, 0}), {5, 1}},
      {Seg::fromEnds({-5, -5}, {0, 0}),
       Seg::fromEnds({-5, 0}, {0, -5}),
       {-2, -2}},
      {Seg::fromEnds({INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}),
       Seg::fromEnds({INT_MIN, INT_MAX}, {INT_MAX, INT_MIN}),
       {0, 0}},
      {Seg::fromEnds({INT_MIN, INT_MIN}, {INT_MAX, INT_MAX - 1}),
       Seg::fromEnds({INT_MIN, INT_MIN + 1}, {INT_MAX, INT_MAX - 2}),
       {0, -1}},  // at (-1/2,-1), halfway
  };
  for (const Case& c : cases) {
    XyPointI p = crossingPixel(c.a, c.b);
    EXPECT_EQ(p, c.pixel) << p.x << "," << p.y;
    EXPECT_EQ(crossingPixel(c.b, c.a), c.pixel);
  }
}

}  // namespace
