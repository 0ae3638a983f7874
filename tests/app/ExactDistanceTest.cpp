#include <gtest/gtest.h>

#include <random>
#include <string>

#include "analysis/ExactDistance.h"

namespace {

constexpr int32_t LO = INT32_MIN;
constexpr int32_t HI = INT32_MAX;

UInt128 pow2(int k) { return (UInt128)1 << k; }

// The sign of a/b - c/d by multiple-precision cross-multiplication.
int referenceCompare(const BigInt& a, const BigInt& b, const BigInt& c,
                     const BigInt& d) {
  BigInt l = a * d;
  BigInt r = c * b;
  return l < r ? -1 : (l > r ? 1 : 0);
}

TEST(ExactRational, ComparesExactlyOnBothSidesOfTheWidthLimit) {
  const UInt128 max = ~(UInt128)0;
  struct Case {
    BigInt num1, den1, num2, den2;
  };
  const Case cases[] = {
      {1, 3, 2, 6},
      {BigInt(pow2(64) - 1), 1, 1, BigInt(pow2(64) - 1)},
      // Widths summing to 128 stay narrow; 129 need wide products.
      {BigInt(pow2(64) - 1), BigInt(pow2(64) - 1), BigInt(pow2(64) - 2),
       BigInt(pow2(64) - 3)},
      {BigInt(pow2(64)), BigInt(pow2(64) - 1), BigInt(pow2(64) - 1),
       BigInt(pow2(64) - 2)},
      {BigInt(pow2(64) + pow2(63)), BigInt(pow2(63)), BigInt(pow2(63)),
       BigInt(pow2(64) - pow2(62))},
      {BigInt(max), BigInt(max - 1), BigInt(max - 1), BigInt(max - 2)},
      {BigInt(max), 2, BigInt(max - 1), 2},
      // Beyond 128 bits, against an equal narrow value and a near one.
      {BigInt(pow2(100)) * BigInt(pow2(100)) * 3,
       BigInt(pow2(100)) * BigInt(pow2(100)), 3, 1},
      {BigInt(pow2(100)) * BigInt(pow2(100)) * 3 + 1,
       BigInt(pow2(100)) * BigInt(pow2(100)), 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.num1.str() + "/" + c.den1.str() + " vs " + c.num2.str() +
                 "/" + c.den2.str());
    ExactRational a(c.num1, c.den1);
    ExactRational b(c.num2, c.den2);
    int expected = referenceCompare(c.num1, c.den1, c.num2, c.den2);
    EXPECT_EQ(expected, a.compare(b));
    EXPECT_EQ(-expected, b.compare(a));
  }

  // Random values of every width, narrow and wide.
  std::mt19937_64 rng(7);
  auto value = [&rng]() {
    BigInt v = rng();
    int words = (int)(rng() % 4);
    for (int i = 0; i < words; ++i) v = (v << 64) | BigInt(rng());
    return BigInt((v >> (int)(rng() % 64)) + 1);
  };
  for (int i = 0; i < 2000; ++i) {
    BigInt n1 = value(), d1 = value(), n2 = value(), d2 = value();
    if (i % 3 == 0) {  // equal values written differently
      n2 = n1 * 5;
      d2 = d1 * 5;
    }
    ASSERT_EQ(referenceCompare(n1, d1, n2, d2),
              ExactRational(n1, d1).compare(ExactRational(n2, d2)));
  }
}

TEST(ExactRational, PrintsReducedFractions) {
  EXPECT_EQ("0", ExactRational().str());
  EXPECT_EQ("6/5", ExactRational(12, 10).str());
  EXPECT_EQ("7", ExactRational(14, 2).str());
  BigInt big = BigInt(pow2(100)) * BigInt(pow2(100));
  EXPECT_TRUE(ExactRational(big * 6, big * 4).isWide());
  EXPECT_EQ("3/2", ExactRational(big * 6, big * 4).str());
  EXPECT_EQ("-6/5", (ExactCoord{-12, 10}).str());
  EXPECT_EQ("-3", (ExactCoord{-6, 2}).str());
}

TEST(ExactDistance, SquaredDistanceAtTheRangeLimits) {
  struct Case {
    XyPointI p, a, b;
    const char* expected;
  };
  const Case cases[] = {
      // The foot inside, the height the largest there is: cross^2 near
      // 2^128.
      {{LO, HI}, {LO, LO}, {HI, HI}, "18446744065119617025/2"},
      {{HI, LO + 5},
       {LO, LO},
       {HI, HI - 1},
       "340282365653287864673991243203373695025/36893488121649299461"},
      // A single point, and the nearest point an end.
      {{HI, LO}, {LO, HI}, {LO, HI}, "36893488130239234050"},
      {{HI, HI}, {LO, LO}, {0, 0}, "9223372028264841218"},
      {{3, 4}, {0, 0}, {10, 1}, "1369/101"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ExactRational d2 = squaredDistance(c.p, c.a, c.b);
    EXPECT_EQ(c.expected, d2.str());
    EXPECT_EQ(d2.str(), squaredDistance(c.p, c.b, c.a).str());
  }
  // Against the largest D^2 the comparison needs wide products.
  ExactRational limit((UInt128)4294967295u * 4294967295u, 1);
  ExactRational nearTop = squaredDistance({HI, LO + 5}, {LO, LO}, {HI, HI - 1});
  EXPECT_EQ(-1, nearTop.compare(limit));
  EXPECT_EQ(1, limit.compare(nearTop));
  EXPECT_EQ(1, ExactRational(~(UInt128)0, pow2(63)).compare(limit));
}

TEST(ExactDistance, SquaredLengthAlongInNarrowAndWideForm) {
  ExactRational narrow = squaredLengthAlong({0, 0}, {3, 4}, 2, 6);
  EXPECT_FALSE(narrow.isWide());
  EXPECT_EQ("25/9", narrow.str());
  UInt128 s2 = (UInt128)4294967295u * 4294967295u;
  ExactRational tiny = squaredLengthAlong({LO, LO}, {HI, HI}, 1, 2 * s2 - 1);
  EXPECT_TRUE(tiny.isWide());
  EXPECT_EQ("36893488130239234050/1361129466416103253994203909670200934401",
            tiny.str());
  ExactRational longest =
      squaredLengthAlong({LO, HI}, {HI, LO}, 2 * s2 - 3, 2 * s2 - 1);
  EXPECT_EQ(
      "50216813812941367551470082531223949449897622855299731816450/"
      "1361129466416103253994203909670200934401",
      longest.str());
  // Widths of 2 * 63 + 3 bits: the product needs 129 and is taken wide.
  ExactRational over =
      squaredLengthAlong({0, 0}, {1, 2}, pow2(63) - 1, pow2(64) - 1);
  EXPECT_TRUE(over.isWide());
  EXPECT_EQ(
      "85070591730234615847396907784232501249/"
      "68056473384187692685296223856869821645",
      over.str());
}

TEST(ExactDistance, FootAndPointAlongAreExactRationalPoints) {
  EXPECT_EQ("3/13 2/13", footPoint({0, 0}, {1, -1}, {-1, 2}).str());
  EXPECT_EQ("-1 2", footPoint({-5, 5}, {1, -1}, {-1, 2}).str());
  EXPECT_EQ("6/5 2/5", pointAlong({0, 0}, {3, 1}, 2, 5).str());
  // Numerators beyond 64 bits at the range limits.
  ExactPoint p = pointAlong({LO, LO}, {HI, HI - 1}, 1, ((Int128)1 << 40) + 1);
  EXPECT_EQ(
      "-9187483429699124993/4278255361 "
      "-2361183241432675123202/1099511627777",
      p.str());
}

TEST(ExactDistance, NearestDoubleRoundsOnceToEven) {
  struct Case {
    BigInt num, den;
    double expected;
  };
  const Case cases[] = {
      {1, 3, 0x1.5555555555555p-2},
      {BigInt(pow2(53) + 1), 1, 0x1.0000000000000p+53},  // tie, down to even
      {BigInt(pow2(53) + 3), 1, 0x1.0000000000002p+53},  // tie, up to even
      // 2^52 + 3/4: guard and round bit set, above the tie.
      {BigInt(pow2(54) + 3), 4, 0x1.0000000000001p+52},
      {-BigInt(pow2(60) + pow2(7) + 1), 1, -0x1.0000000000001p+60},
      {BigInt("10000000000000000000000000000000000000000"), 3,
       0x1.397714bd79318p+131},
      {-7, BigInt(pow2(70) + 1), -0x1.c000000000000p-68},
      {BigInt(pow2(100)) * BigInt(pow2(100)) + 1, BigInt(pow2(100)),
       0x1.0000000000000p+100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.num.str() + "/" + c.den.str());
    EXPECT_EQ(c.expected, nearestDouble(c.num, c.den));
  }
}

TEST(ExactDistance, NearestSqrtRoundsTheExactRootOnce) {
  struct Case {
    const char* num;
    const char* den;
    double root;
  };
  const Case cases[] = {
      {"0", "1", 0.0},
      {"1", "100000000", 0.0001},
      {"81", "10", 2.8460498941515415},
      // The root of the nearest double of the fraction rounds the other
      // way: one unit in the last place too low or too high.
      {"4555385029581108544", "38039613869", 10943.203997354556},
      {"81573476136595953583", "209037370699", 19754.339699049644},
      {"27412764332110150025", "293529482433", 9663.858266930592},
      // Exactly halfway: (1 + 2^-53)^2 between 1 and its upper neighbour,
      // (1 - 2^-54)^2 between 1 and its lower one; both to the even 1.
      {"81129638414606699710187514626049", "81129638414606681695789005144064",
       1.0},
      {"324518553658426690754359001612289", "324518553658426726783156020576256",
       1.0},
      // Just above the first of them: the upper neighbour.
      {"81129638414606699710187514626050", "81129638414606681695789005144064",
       1.0000000000000002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.num) + "/" + c.den);
    EXPECT_EQ(nearestSqrt(BigInt(c.num), BigInt(c.den)), c.root);
  }
}

}  // namespace
