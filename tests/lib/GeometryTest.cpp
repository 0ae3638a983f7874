// Geometry values, identifiers and their text forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "TestTree.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const int32_t kMin = INT32_MIN;
const int32_t kMax = INT32_MAX;

// The four doubles are lower-left x, lower-left y, upper-right x, upper-right y, the order in
// which the test passes them to the XyRange constructor.
struct RngICase {
  double c[4];
  XyRangeI expected;
};

// The lower-left corner is rounded down and the upper-right corner up, so the integer range covers
// the real one. For {-0.5, 1.7, 2.5, -3.9} that gives floor -1, floor 1, ceiling 3 and ceiling -3.
// Results outside 32 bits are clamped to kMin or kMax, infinities included, because converting
// such a double straight to int is undefined in C++.
TEST(RangeConversion, RngIRoundsOutwardAndSaturates) {
  const RngICase cases[] = {
      {{0.5, -0.5, 1.5, 2.0}, {0, -1, 2, 2}},
      {{-0.5, 1.7, 2.5, -3.9}, {-1, 1, 3, -3}},
      {{3, 4, 5, 6}, {3, 4, 5, 6}},
      {{0.5, 0.5, 1.5, 2.25}, {0, 0, 2, 3}},
      {{-1e-9, -1e-9, 1e-9, 1e-9}, {-1, -1, 1, 1}},
      {{0, 0, -1, 1}, {0, 0, -1, 1}},
      {{-2147483648.0, -2147483648.0, 2147483647.0, 2147483647.0},
       {kMin, kMin, kMax, kMax}},
      // Fractions just inside the 32-bit bounds round onto them.
      {{-2147483647.5, -0.0, 2147483646.5, -2147483647.25},
       {kMin, 0, kMax, -2147483647}},
      // Beyond the 32-bit bounds, also by rounding alone.
      {{-2147483648.5, -1e300, 2147483647.5, 1e300}, {kMin, kMin, kMax, kMax}},
      {{-kInf, -kInf, kInf, kInf}, {kMin, kMin, kMax, kMax}},
      {{kInf, 0, kInf, 0}, {kMax, 0, kMax, 0}},
      {{-kInf, 0, -kInf, 0}, {kMin, 0, kMin, 0}},
      // Any NaN makes the whole range empty.
      {{kNaN, 0, 1, 1}, {0, 0, -1, 1}},
      {{0, kNaN, 1, 1}, {0, 0, -1, 1}},
      {{0, 0, kNaN, 1}, {0, 0, -1, 1}},
      {{0, 0, 1, kNaN}, {0, 0, -1, 1}},
  };
  for (const RngICase& tc : cases) {
    XyRange r(tc.c[0], tc.c[1], tc.c[2], tc.c[3]);
    XyRangeI got = r.rngI();
    EXPECT_TRUE(got.isEqual(tc.expected))
        << "range " << tc.c[0] << "," << tc.c[1] << "," << tc.c[2] << ","
        << tc.c[3] << " gave " << got << ", expected " << tc.expected;
  }
}

struct CoordsCase {
  double c[4];
  int expected[4];
};

// Unlike rngI, each coordinate is converted alone and the same way for both corners: {-0.5, 1.7,
// 2.5, -3.9} becomes 0, 1, 2, -3, where rngI gives -1, 1, 3, -3. A NaN turns into 0 in its own
// slot and leaves the other three as they are.
TEST(RangeConversion, ToCoordsTruncatesTowardZeroAndSaturates) {
  const CoordsCase cases[] = {
      {{-0.5, 1.7, 2.5, -3.9}, {0, 1, 2, -3}},
      {{2147483647.9, -2147483648.9, 2147483648.0, -2147483649.0},
       {kMax, kMin, kMax, kMin}},
      {{kInf, -kInf, 1e300, -1e300}, {kMax, kMin, kMax, kMin}},
      {{kNaN, 5, 5, 5}, {0, 5, 5, 5}},
  };
  for (const CoordsCase& tc : cases) {
    XyRange r(tc.c[0], tc.c[1], tc.c[2], tc.c[3]);
    // No expected value is 11, so a coordinate that toCoords failed to write would show up as a
    // mismatch.
    int got[4] = {11, 11, 11, 11};
    r.toCoords(got);
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(got[k], tc.expected[k])
          << "coordinate " << k << " of " << tc.c[0] << "," << tc.c[1] << ","
          << tc.c[2] << "," << tc.c[3];
  }
}

// A double holds every 32-bit integer exactly, so going through XyRange must lose nothing, even at
// kMin and kMax. The second half checks the same for XyRangeI, where rounding outward must leave
// whole numbers alone.
TEST(RangeConversion, CoordsRoundTripIsExact) {
  int in[4] = {kMin, -7, 123456789, kMax};
  XyRange r(in);
  int out[4];
  r.toCoords(out);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k], in[k]);
  XyRangeI ri = rectI(kMin, -7, 123456789, kMax);
  XyRange fromI(ri);
  EXPECT_TRUE(fromI.rngI().isEqual(ri));
}

struct EmptyCase {
  double c[4];
  short isEmpty;
  short isUnlimited;
};

// A range is empty when its right x is less than its left x; equal values still make a point or a
// line. Unlimited means all four bounds equal the 32-bit limits exactly, so even a larger range
// does not count.
TEST(RangePredicates, EmptinessIsDecidedByXAndUnlimitedIsExact) {
  const double lo = -2147483648.0, hi = 2147483647.0;
  const EmptyCase cases[] = {
      {{0, 0, -1, 1}, 1, 0},          {{lo, lo, hi, hi}, 0, 1},
      {{1, 1, 1, 1}, 0, 0},            // a point
      {{1, 0, 1, 5}, 0, 0},            // zero width
      {{0, 5, 1, -5}, 0, 0},           // inverted y only
      {{2, 0, 1.999, 0}, 1, 0},        // inverted x by a little
      {{hi, lo, lo, hi}, 1, 0},        // empty with unlimited y
      {{lo + 1, lo, hi, hi}, 0, 0},    // off by one
      {{lo, lo, hi, hi - 0.5}, 0, 0},  // off by a fraction
      {{lo - 1, lo, hi, hi}, 0, 0},    // larger than unlimited
  };
  for (const EmptyCase& tc : cases) {
    XyRange r(tc.c[0], tc.c[1], tc.c[2], tc.c[3]);
    EXPECT_EQ(r.isEmpty(), tc.isEmpty) << r.str();
    EXPECT_EQ(r.isUnlimited(), tc.isUnlimited) << r.str();
  }
  XyRange r;
  r.setEmpty();
  EXPECT_EQ(r.isEmpty(), 1);
  EXPECT_EQ(r.isUnlimited(), 0);
  // Called on a range that is already empty, so setUnlimited has to replace the inverted x bounds
  // as well.
  r.setUnlimited();
  EXPECT_EQ(r.isEmpty(), 0);
  EXPECT_EQ(r.isUnlimited(), 1);
}

TEST(RangeI, AreaAndUnionOfDegenerateAndLargeRanges) {
  EXPECT_EQ(rectI(3, 0, 3, 100).area(), 0.0);
  EXPECT_EQ(rectI(2, 2, 2, 2).area(), 0.0);
  // The side kMax - kMin is 4294967295, which overflows a 32-bit int, so the differences have to
  // be taken in a wider type.
  EXPECT_EQ(rectI(kMin, kMin, kMax, kMax).area(), 4294967295.0 * 4294967295.0);

  XyRangeI empty = XyRangeI::empty();
  XyRangeI a = rectI(0, 0, 1, 1), b = rectI(5, -3, 6, -2);
  // An empty operand adds nothing to the union, whichever side it is on. Taking plain minima and
  // maxima could instead let its placeholder bounds stretch the result.
  EXPECT_TRUE(empty.uniteNonEmpty(a).isEqual(a));
  EXPECT_TRUE(a.uniteNonEmpty(empty).isEqual(a));
  EXPECT_TRUE(empty.uniteNonEmpty(empty).isEmpty());
  EXPECT_TRUE(a.uniteNonEmpty(b).isEqual(rectI(0, -3, 6, 1)));
  EXPECT_TRUE(b.unite(a).isEqual(rectI(0, -3, 6, 1)));
}

// Touching edges or corners count as meeting. Emptiness needs its own check: {5,5,4,6} would pass
// the bound comparisons against a, since 5 <= 10 and 4 >= 0. An inverted y is not empty, so
// {2,8,3,4} meets a because 8 <= 10 and 4 >= 0, while {2,12,3,11} fails because 12 > 10.
TEST(RangeI, MeetingUsesClosedBoundsAndNeedsTwoNonEmptyRanges) {
  const XyRangeI a = rectI(0, 0, 10, 10);
  struct {
    XyRangeI b;
    short meets;
  } cases[] = {
      {rectI(10, 10, 12, 12), 1},  // corner
      {rectI(-5, 3, 0, 4), 1},     // left edge
      {rectI(3, 10, 4, 20), 1},    // top edge
      {rectI(2, 2, 3, 3), 1},      // inside
      {rectI(-5, -5, 20, 20), 1},  // around
      {rectI(11, 0, 12, 10), 0},
      {rectI(0, -3, 10, -1), 0},
      {rectI(5, 5, 4, 6), 0},  // empty
      {XyRangeI::empty(), 0},
      {rectI(2, 8, 3, 4), 1},  // upside down in y, but spanned
      {rectI(2, 12, 3, 11), 0},
  };
  for (auto& tc : cases) {
    EXPECT_EQ(a.meets(tc.b), tc.meets) << tc.b;
    // Meeting must not depend on which range is asked.
    EXPECT_EQ(tc.b.meets(a), tc.meets) << tc.b;
  }
  EXPECT_EQ(XyRangeI::empty().meets(XyRangeI::empty()), 0);
}

TEST(RangeText, WorkedValues) {
  struct {
    XyRange r;
    const char* text;
  } cases[] = {
      {rect(0.5, -1, 2, 3.7), "(0.5,-1.0),(2.0,3.7)"},
      {emptyRange(), "<empty range>"},
      {unlimitedRange(), "<not limited range>"},
      {rect(1, 1, 1, 1), "(1.0,1.0),(1.0,1.0)"},
      {rect(2147483647.0, -2147483648.0, -2147483648.0, 2147483647.0),
       "<empty range>"},
      {rect(-2147483647.0, -2147483648.0, 2147483647.0, 2147483647.0),
       "(-2147483647.0,-2147483648.0),(2147483647.0,2147483647.0)"},
  };
  for (auto& tc : cases) EXPECT_STREQ(tc.r.str(), tc.text);
}

TEST(RangeText, LongTextIsCutTo63Characters) {
  XyRange r = rect(-1e30, 1e30, 1e31, 2e30);
  char full[512];
  snprintf(full, sizeof full, "(%.1f,%.1f),(%.1f,%.1f)", -1e30, 1e30, 1e31,
           2e30);
  // Makes sure the full text really exceeds the limit; otherwise the comparison below would not
  // exercise the cut.
  ASSERT_GT(strlen(full), 63u);
  EXPECT_EQ(std::string(r.str()), std::string(full, 63));
}

// The text from str() lasts only until the next call, even on another range, so a caller that
// needs two texts at once must copy the first.
TEST(RangeText, OneSharedBuffer) {
  XyRange a = rect(1, 2, 3, 4), b = emptyRange();
  const char* first = a.str();
  const char* second = b.str();
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "<empty range>");
}

// Letters are base-26 digits with a as 0, highest digit first: 702 = 1*676 + 1*26 + 0 gives "bba".
// There is no leading a, so 26 is "ba". The null value -1 gives a single blank, and the other
// negative values tested give an empty string.
TEST(RecIdAlpha, WorkedValues) {
  struct {
    int value;
    const char* letters;
  } cases[] = {
      {-1, " "},   {-2, ""},     {0, "a"},     {1, "b"},
      {25, "z"},   {26, "ba"},   {27, "bb"},   {52, "ca"},
      {675, "zz"}, {676, "baa"}, {702, "bba"}, {2147483647, "gytisyx"},
      {kMin, ""},
  };
  for (auto& tc : cases) {
    CsizeString<16> s = RecId(tc.value).alpha();
    EXPECT_STREQ(s.chars, tc.letters) << "value " << tc.value;
    EXPECT_EQ(s.len, (short)strlen(tc.letters)) << "value " << tc.value;
    EXPECT_EQ(s.cap, 16);
  }
  RecId null;
  null.setNull();
  EXPECT_STREQ(null.alpha().chars, " ");
}

// The constructor with -1, fromIdx(-1) and setNull must all lead to the same null identifier,
// while 0 is an ordinary one. Identifiers made from pointers compare by address.
TEST(RecIdValue, NullAndEquality) {
  RecId a(-1), b, c;
  b.fromIdx(-1);
  c.setNull();
  EXPECT_TRUE(a.isNull() && b.isNull() && c.isNull());
  EXPECT_EQ(a.isEqual(c), 1);
  EXPECT_EQ(RecId(7).isEqual(RecId(7)), 1);
  EXPECT_EQ(RecId(7).isEqual(RecId(8)), 0);
  EXPECT_EQ(RecId(0).isNull(), 0);
  int x = 0;
  EXPECT_EQ(RecId((void*)&x).isEqual(RecId((void*)&x)), 1);
}

// A record reset by init reads as no record: a blank label, the empty range,
// and a position before the first, so the next delivery is number 0.
TEST(CurRecValue, InitMakesNoRecord) {
  TestTree tt;
  tt.insert(1, 1, 2, 2);
  tt.insert(3, 3, 4, 4);
  Searcher s(tt.tree);
  XyRange all = unlimitedRange();
  s.setRange(all);
  // Two deliveries move the position and fill in a real rectangle, so the checks after init cannot
  // pass merely because the record was still untouched.
  ASSERT_EQ(s.nextStep(), 0);
  ASSERT_EQ(s.nextStep(), 0);
  // Works on a copy, so init does not disturb the searcher's own record.
  CurRec c = s.cur;
  ASSERT_STRNE(c.rng.str(), "<empty range>");
  c.init();
  EXPECT_STREQ(c.id.alpha().str(), " ");
  EXPECT_STREQ(c.rng.str(), "<empty range>");
  EXPECT_EQ(c.seqIdx + 1, 0);
  // A new searcher's record is the same.
  Searcher fresh;
  EXPECT_EQ(fresh.cur.seqIdx, c.seqIdx);
  EXPECT_TRUE(fresh.cur.id.isEqual(c.id));
  EXPECT_STREQ(fresh.cur.rng.str(), "<empty range>");
}

// The capacity includes the terminating zero, so a CsizeString<6> holds at most five characters,
// and len counts what was stored rather than what was offered.
TEST(FixedString, TextThatDoesNotFitIsCut) {
  CsizeString<6> s;
  EXPECT_EQ(s.len, 0);
  EXPECT_EQ(s.cap, 6);
  for (char ch : s.chars) EXPECT_EQ(ch, 0);

  s.assign("abcdefgh");
  EXPECT_STREQ(s.chars, "abcde");
  EXPECT_EQ(s.len, 5);
  s.append("x");
  EXPECT_STREQ(s.chars, "abcde");

  s.assign("ab");
  // The second argument limits how many characters are taken: "ab" plus the first two of "cdefg"
  // gives "abcd".
  s.append("cdefg", 2);
  EXPECT_STREQ(s.chars, "abcd");
  // One place is left, so of "12345" just the 1 fits and len becomes 5, not the 9 that the uncut
  // text would need.
  s.appendf("%d", 12345);
  EXPECT_STREQ(s.chars, "abcd1");
  EXPECT_EQ(s.len, 5);

  s.assign("hello world", 3);
  EXPECT_STREQ(s.chars, "hel");
  EXPECT_EQ(s.len, 3);
}

}  // namespace
