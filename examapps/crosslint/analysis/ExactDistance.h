// Exact distances between integer points and segments, for the near-miss
// search: squared distances as rationals, their exact comparison, the foot
// point of a gap and a point along a segment as rational points.
//
// Coordinates are 32-bit, so differences take 33 bits, products of two
// differences 65 and a squared cross product up to 132: values are kept in
// 128-bit integers where they fit and in multiple-precision integers beyond.
// Comparisons take 128-bit products whenever the operands' widths allow.
#ifndef CROSSLINT_EXACTDISTANCE_H
#define CROSSLINT_EXACTDISTANCE_H

#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <string>

#include "model/SegList.h"

typedef boost::multiprecision::cpp_int BigInt;
typedef unsigned __int128 UInt128;
typedef __int128 Int128;

// Number of significant bits of v; 0 for 0.
inline int bitWidth(UInt128 v) {
  uint64_t high = (uint64_t)(v >> 64);
  if (high != 0) return 128 - __builtin_clzll(high);
  uint64_t low = (uint64_t)v;
  return low != 0 ? 64 - __builtin_clzll(low) : 0;
}

// Magnitude of a 128-bit value that is not the most negative one.
inline UInt128 magnitude(Int128 v) { return v < 0 ? (UInt128)-v : (UInt128)v; }

// A non-negative rational num/den with den > 0, not necessarily reduced.
// Held in two 128-bit integers when both fit, in BigInts otherwise.
class ExactRational {
 public:
  ExactRational() {}
  ExactRational(UInt128 n, UInt128 d) : num(n), den(d) {}
  // Takes the narrow form when both fit in 128 bits.
  ExactRational(const BigInt& n, const BigInt& d);

  // Whether the value needs more than 128 bits for num or den.
  bool isWide() const { return wide; }
  BigInt bigNum() const { return wide ? wideNum : BigInt(num); }
  BigInt bigDen() const { return wide ? wideDen : BigInt(den); }

  // -1, 0 or +1 as this is less than, equal to or greater than o.
  int compare(const ExactRational& o) const {
    if (!wide && !o.wide && bitWidth(num) + bitWidth(o.den) <= 128 &&
        bitWidth(o.num) + bitWidth(den) <= 128) {
      UInt128 l = num * o.den;
      UInt128 r = o.num * den;
      return l < r ? -1 : (l > r ? 1 : 0);
    }
    return compareWide(o);
  }
  bool operator<(const ExactRational& o) const { return compare(o) < 0; }
  bool operator<=(const ExactRational& o) const { return compare(o) <= 0; }
  bool operator==(const ExactRational& o) const { return compare(o) == 0; }

  // The reduced fraction "p/q", or "p" when q is 1.
  std::string str() const;
  // The nearest double.
  double toDouble() const;

 private:
  UInt128 num = 0;  // narrow numerator
  UInt128 den = 1;  // narrow denominator
  bool wide = false;
  BigInt wideNum;  // numerator when wide
  BigInt wideDen;  // denominator when wide

  int compareWide(const ExactRational& o) const;
};

// A signed rational coordinate num/den with den > 0. Every coordinate built
// here, a point of a segment, needs at most 100 bits.
struct ExactCoord {
  Int128 num = 0;  // numerator
  Int128 den = 1;  // denominator, positive

  // The reduced fraction "p/q", or "p" when q is 1; "-" before negatives.
  std::string str() const;
  // The nearest double.
  double toDouble() const;
};

// A point with rational coordinates.
struct ExactPoint {
  ExactCoord x;  // abscissa
  ExactCoord y;  // ordinate

  // "x y" as in a WKT coordinate.
  std::string str() const { return x.str() + " " + y.str(); }
};

// Squared Euclidean distance from p to the closed segment from a to b.
ExactRational squaredDistance(const XyPointI& p, const XyPointI& a,
                              const XyPointI& b);

// The point of the closed segment from a to b nearest to p.
ExactPoint footPoint(const XyPointI& p, const XyPointI& a, const XyPointI& b);

// The point e + (num/den) (f - e), den > 0.
ExactPoint pointAlong(const XyPointI& e, const XyPointI& f, Int128 num,
                      Int128 den);

// |P - e|^2 for P = e + (num/den) (f - e), 0 <= num, 0 < den: an overshoot's
// squared length.
ExactRational squaredLengthAlong(const XyPointI& e, const XyPointI& f,
                                 UInt128 num, UInt128 den);

// Greatest common divisor; gcd(0, 0) is 0.
UInt128 gcd128(UInt128 a, UInt128 b);

// Decimal text of v.
std::string decimal128(UInt128 v);

// The nearest double of n / d for d > 0, ties to even.
double nearestDouble(const BigInt& n, const BigInt& d);

// The nearest double of sqrt(n / d) for n >= 0, d > 0, ties to even: a
// near miss's distance from its exact squared measure.
double nearestSqrt(const BigInt& n, const BigInt& d);

#endif  // CROSSLINT_EXACTDISTANCE_H
