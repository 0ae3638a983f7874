// The grid step as the decimal written, and exact snapping to it, checked
// against a rational computation.
#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_int.hpp>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "readers/GridSnap.h"

namespace {

using boost::multiprecision::cpp_int;

GridStep step(const char* text) {
  GridStep g;
  EXPECT_TRUE(g.parse(text)) << text;
  return g;
}

TEST(GridStep, ParsesTheDecimalAsWrittenInLowestTerms) {
  struct Case {
    const char* text;
    uint64_t num, den;
  };
  const Case cases[] = {
      {"0.001", 1, 1000}, {"1e-7", 1, 10000000},
      {"2.5", 5, 2},      {"100", 100, 1},
      {"1E3", 1000, 1},   {".5", 1, 2},
      {"0.250", 1, 4},    {"+3", 3, 1},
      {"007.5e-1", 3, 4}, {"0.07", 7, 100},
      {"1.", 1, 1},       {"4611686018427387904", 1ull << 62, 1},
  };
  for (const Case& c : cases) {
    GridStep g;
    ASSERT_TRUE(g.parse(c.text)) << c.text;
    EXPECT_EQ(g.num, c.num) << c.text;
    EXPECT_EQ(g.den, c.den) << c.text;
    EXPECT_EQ(g.text, c.text);
  }
}

// The documented range: 1e-18 to 1e18, 18 significant digits and 18 after
// the point; beyond it a decimal is refused as out of range, not as text
// that is no number.
TEST(GridStep, TakesTheDocumentedRangeAndSaysWhatIsOutOfIt) {
  for (const char* text : {"1e-18", "1e18", "0.000000000000000001",
                           "123456789012345678", "0.123456789012345678",
                           "9.99999999999999999e17", "1000000000000000000"}) {
    GridStep g;
    EXPECT_TRUE(g.parse(text)) << text;
    EXPECT_EQ(gridStepProblem(text), "") << text;
  }
  struct Case {
    const char* text;
    bool outOfRange;
  };
  const Case cases[] = {
      {"1e19", true},
      {"1.5e-18", true},
      {"1e-19", true},
      {"1e308", true},
      {"1e-300", true},
      {"12345678901234567890", true},
      {"0.0000000000000000001", true},
      {"1234567890123456789012.5", true},
      {"abc", false},
      {"0", false},
      {"-1e19", false},
      {"1e19x", false},
      {"", false},
      {"99999999999999999999x", false},
  };
  for (const Case& c : cases) {
    GridStep g;
    bool outOfRange = !c.outOfRange;
    EXPECT_FALSE(g.parse(c.text, &outOfRange)) << c.text;
    EXPECT_EQ(outOfRange, c.outOfRange) << c.text;
    EXPECT_EQ(gridStepProblem(c.text).rfind(
                  c.outOfRange ? "is out of the range of grid steps: 1e-18 "
                                 "to 1e18"
                               : "is not a positive decimal",
                  0),
              0u)
        << c.text;
  }
}

TEST(GridStep, RejectsWhatIsNotAPositiveDecimalWithinRange) {
  for (const char* text :
       {"", "0", "0.000", "-1", "abc", "1e", "1.2.3", "inf", "nan", "0x10",
        " 1", "1 ", "1e-30", "1e25", "4611686018427387905", "1,5", "."}) {
    GridStep g;
    EXPECT_FALSE(g.parse(text)) << text;
    EXPECT_EQ(g.num, 1u);
    EXPECT_EQ(g.den, 1u);
  }
}

TEST(SnapToGrid, RoundsTheExactQuotientHalfAwayFromZero) {
  struct Case {
    double x;
    const char* grid;
    SnapStatus status;
    int32_t value;
  };
  const SnapStatus OK = SnapStatus::OK, OUT = SnapStatus::OUT_OF_RANGE;
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      // The decimal wins whichever way the double misses it.
      {1234.567, "0.001", OK, 1234567},  // the double is a hair below
      {-1234.567, "0.001", OK, -1234567},
      {0.1, "0.1", OK, 1},  // a hair above
      {12.3456789, "1e-7", OK, 123456789},
      {180, "1e-7", OK, 1800000000},
      {-180, "1e-7", OK, -1800000000},
      // Ties are decided on the double itself, not on its decimal text.
      {2.5, "1", OK, 3},
      {-2.5, "1", OK, -3},
      {0.5, "1", OK, 1},
      {-0.5, "1", OK, -1},
      {0.49999999999999994, "1", OK, 0},
      {1.0005, "0.001", OK, 1000},  // the double is below 1.0005
      {0.0045, "0.001", OK, 4},     // and below 0.0045
      {0.0015, "0.001", OK, 2},     // the double is above 0.0015
      {1.25, "2.5", OK, 1},         // 1/2 exactly
      {-3.75, "2.5", OK, -2},       // -3/2 exactly
      {150, "100", OK, 2},
      {149.99, "100", OK, 1},
      {0, "0.001", OK, 0},
      {-0.0, "1", OK, 0},
      {5e-324, "1e-7", OK, 0},
      {-5e-324, "1", OK, 0},
      // The ends of the 32-bit range, after rounding.
      {2147483647, "1", OK, INT32_MAX},
      {2147483647.49, "1", OK, INT32_MAX},
      {2147483647.5, "1", OUT, 0},
      {-2147483648, "1", OK, INT32_MIN},
      {-2147483648.4, "1", OK, INT32_MIN},
      {-2147483648.5, "1", OUT, 0},
      {215, "1e-7", OUT, 0},
      {1e300, "0.001", OUT, 0},
      {-1e300, "1e10", OUT, 0},
      {1e19, "1e10", OK, 1000000000},
      {std::nan(""), "1", SnapStatus::NOT_FINITE, 0},
      {-inf, "1", SnapStatus::NOT_FINITE, 0},
  };
  for (const Case& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(snapToGrid(c.x, step(c.grid), v), c.status)
        << c.x << " on " << c.grid;
    if (c.status == SnapStatus::OK) {
      EXPECT_EQ(v, c.value) << c.x << " on " << c.grid;
    }
  }
}

// x / step rounded half away from zero in unbounded integers.
SnapStatus referenceSnap(double x, const GridStep& g, int32_t& out) {
  int exp2 = 0;
  double frac = std::frexp(std::fabs(x), &exp2);
  cpp_int n = cpp_int((uint64_t)std::ldexp(frac, 53)) * g.den;
  cpp_int d = g.num;
  exp2 -= 53;
  if (exp2 > 0) n <<= exp2;
  if (exp2 < 0) d <<= -exp2;
  cpp_int r = (2 * n + d) / (2 * d);  // floor(n / d + 1/2)
  if (x < 0) r = -r;
  if (r > INT32_MAX || r < INT32_MIN) return SnapStatus::OUT_OF_RANGE;
  out = (int32_t)r.convert_to<int64_t>();
  return SnapStatus::OK;
}

TEST(SnapToGrid, AgreesWithRationalArithmeticOnRandomCoordinates) {
  std::mt19937_64 rng(20240611);
  const char* grids[] = {"1",   "0.001", "1e-7", "2.5",   "0.01", "3",
                         "0.3", "0.07",  "1e10", "1e-18", "7e-9"};
  for (const char* text : grids) {
    GridStep g = step(text);
    const double range = 2147483648.0 * g.approx();
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int64_t> ints(-3000000000LL, 3000000000LL);
    for (int i = 0; i < 20000; ++i) {
      double x;
      switch (i % 4) {
        case 0:  // anywhere within and a little beyond the range
          x = unit(rng) * range * 1.1;
          break;
        case 1:  // small magnitudes down to the subnormals
          x = unit(rng) * std::ldexp(1.0, (int)(rng() % 1100) - 1074);
          break;
        case 2:  // grid points and midpoints, as exact as doubles allow
          x = (double)ints(rng) / 2 * g.approx();
          break;
        default:  // any bit pattern of a finite double
          do {
            uint64_t bits = rng();
            memcpy(&x, &bits, sizeof x);
          } while (!std::isfinite(x));
      }
      int32_t got = 0, want = 0;
      SnapStatus s = snapToGrid(x, g, got);
      ASSERT_EQ(s, referenceSnap(x, g, want)) << x << " on " << text;
      if (s == SnapStatus::OK) {
        ASSERT_EQ(got, want) << x << " on " << text;
      }
    }
  }
}

TEST(SuggestGrid, GivesAPowerOfTenThatFitsWithRoomToSpare) {
  struct Case {
    double maxAbs;
    const char* grid;
  };
  const Case cases[] = {{1e12, "1000"},    {5e8, "1"},         {2e9, "10"},
                        {180, "0.000001"}, {1, "0.000000001"}, {0, "1"},
                        {1073741823, "1"}, {1073741824, "10"}};
  for (const Case& c : cases) {
    EXPECT_EQ(suggestGrid(c.maxAbs), c.grid) << c.maxAbs;
    int32_t v;
    EXPECT_EQ(snapToGrid(2 * c.maxAbs, step(c.grid), v), SnapStatus::OK);
  }
}

// Only a step that --grid takes is suggested: beyond the coarsest one none.
TEST(SuggestGrid, SuggestsNothingBeyondTheCoarsestStep) {
  EXPECT_EQ(suggestGrid(1e27), "1000000000000000000");
  for (double maxAbs : {2e27, 1e30, 1e308}) EXPECT_EQ(suggestGrid(maxAbs), "");
}

// From an origin the coordinate is the rounded quotient less the origin,
// within 32 bits; without one, within MAX_ABSOLUTE_STEPS of zero.
TEST(SnapToGrid, TakesTheOriginOffTheRoundedQuotient) {
  const SnapStatus OK = SnapStatus::OK, OUT = SnapStatus::OUT_OF_RANGE;
  const int64_t utm = 5000000002 + 2147483648;  // an origin above 2^32
  struct Case {
    double x;
    const char* grid;
    int64_t origin;
    SnapStatus status;
    int32_t value;
  };
  const Case cases[] = {
      {5000000.002, "0.001", 0, OUT, 0},
      {5000000.002, "0.001", utm, OK, INT32_MIN},
      {5000000.0025, "0.001", utm, OK, INT32_MIN + 1},  // half away from 0
      {5000000.002 + 4294967.295, "0.001", utm, OK, INT32_MAX},
      {5000000.002 + 4294967.296, "0.001", utm, OUT, 0},
      {5000000.001, "0.001", utm, OUT, 0},
      {0, "1", 10, OK, -10},
      {-0.0, "1", -10, OK, 10},
      {-3000000000.0, "1", -3000000000LL, OK, 0},
  };
  for (const Case& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(snapToGrid(c.x, step(c.grid), v, c.origin), c.status)
        << c.x << " from " << c.origin;
    if (c.status == OK) {
      EXPECT_EQ(v, c.value) << c.x << " from " << c.origin;
    }
  }
  const double limit = std::ldexp(1.0, 62);
  int64_t w = 0;
  EXPECT_EQ(snapToGrid64(-limit, step("1"), w), OK);
  EXPECT_EQ(w, -MAX_ABSOLUTE_STEPS);
  EXPECT_EQ(snapToGrid64(std::nextafter(limit, 1e300), step("1"), w), OUT);
  EXPECT_EQ(snapToGrid64(5000000.0015, step("0.001"), w), OK);
  EXPECT_EQ(w, 5000000002);
  EXPECT_EQ(snapToGrid64(std::nan(""), step("1"), w), SnapStatus::NOT_FINITE);
}

// The origin is the extent's lower-left corner on the grid plus 2^31 steps:
// a span of 2^32 - 1 steps fits into [-2^31, 2^31), one more does not.
TEST(GridOrigin, PutsTheExtentIntoThirtyTwoBitsOrNamesItAndAGrid) {
  struct Case {
    SourceExtent extent;
    const char* grid;
    bool fits;
    const char* suggestion;  // when it does not fit
    const char* why;
  };
  const Case cases[] = {
      {{500000.0004, 4999999.9996, 500001, 5000001}, "0.001", true, "", ""},
      {{0, -4294967.295, 0, 0}, "0.001", true, "", ""},
      {{-1, 0, 4294967294, 1}, "1", true, "", ""},
      {{0, 0, 4294967.296, 0},
       "0.001",
       false,
       "0.01",
       "the extent (0, 0) to (4294967.296, 0) spans 2^32 steps or more"},
      {{0, 0, 500001, 5000001},
       "0.001",
       false,
       "0.01",
       "the extent (0, 0) to (500001, 5000001) spans 2^32 steps or more"},
      {{1e19, 0, 1e19, 1},
       "1",
       false,
       "10",
       "the extent (1e+19, 0) to (1e+19, 1) lies beyond 2^62 steps from "
       "zero"},
      {{-1e308, 0, 1e308, 1},
       "1",
       false,
       "",
       "the extent (-1e+308, 0) to (1e+308, 1) lies beyond 2^62 steps from "
       "zero"},
  };
  for (const Case& c : cases) {
    GridStep g = step(c.grid);
    std::string suggestion, why;
    SCOPED_TRACE(std::to_string(c.extent.minX) + " to " +
                 std::to_string(c.extent.maxX));
    ASSERT_EQ(chooseGridOrigin(c.extent, g, &suggestion, &why), c.fits) << why;
    if (!c.fits) {
      EXPECT_EQ(suggestion, c.suggestion);
      EXPECT_EQ(why, c.why);
      EXPECT_FALSE(g.hasOrigin());
      // The grid suggested holds the extent from an origin.
      GridStep coarser;
      if (!suggestion.empty() && coarser.parse(suggestion)) {
        EXPECT_TRUE(chooseGridOrigin(c.extent, coarser, &suggestion, &why));
      }
      continue;
    }
    int32_t v;
    ASSERT_EQ(snapToGrid(c.extent.minX, g, v, g.originX), SnapStatus::OK);
    EXPECT_EQ(v, INT32_MIN);
    ASSERT_EQ(snapToGrid(c.extent.minY, g, v, g.originY), SnapStatus::OK);
    EXPECT_EQ(v, INT32_MIN);
    EXPECT_EQ(snapToGrid(c.extent.maxX, g, v, g.originX), SnapStatus::OK);
    EXPECT_EQ(snapToGrid(c.extent.maxY, g, v, g.originY), SnapStatus::OK);
  }
}

TEST(GridOrigin, IsWrittenInSourceUnitsExactly) {
  struct Case {
    const char* grid;
    int64_t steps;
    const char* text;
  };
  const Case cases[] = {
      {"0.001", 7147483650, "7147483.65"},
      {"0.001", -2147483648, "-2147483.648"},
      {"2.5", 3, "7.5"},
      {"1e-18", MAX_ABSOLUTE_STEPS + 7, "4.611686018427387911"},
      {"1e18", -5, "-5000000000000000000"},
      {"0.125", 0, "0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(step(c.grid).sourceText(c.steps), c.text) << c.grid;
}

}  // namespace
