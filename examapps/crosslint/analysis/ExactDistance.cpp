#include "analysis/ExactDistance.h"

#include <algorithm>
#include <cmath>

namespace {

// Differences of two coordinates and their products, exact in 64 and 128
// bits.
struct Diff {
  int64_t x;
  int64_t y;
  Diff(const XyPointI& from, const XyPointI& to)
      : x((int64_t)to.x - from.x), y((int64_t)to.y - from.y) {}
};

Int128 dot(const Diff& a, const Diff& b) {
  return (Int128)a.x * b.x + (Int128)a.y * b.y;
}

Int128 cross(const Diff& a, const Diff& b) {
  return (Int128)a.x * b.y - (Int128)a.y * b.x;
}

// v * v exactly, narrow when it fits.
ExactRational squareOver(UInt128 v, UInt128 den) {
  if (bitWidth(v) <= 64) return ExactRational(v * v, den);
  BigInt b(v);
  return ExactRational(BigInt(b * b), BigInt(den));
}

// c + m * d for a coordinate c: the numerator of a point's coordinate.
Int128 coordNum(int32_t c, Int128 d, Int128 m, int64_t delta) {
  return (Int128)c * d + m * delta;
}

}  // namespace

ExactRational::ExactRational(const BigInt& n, const BigInt& d) {
  if (boost::multiprecision::msb(n | 1) < 128 &&
      boost::multiprecision::msb(d) < 128) {
    num = n.convert_to<UInt128>();
    den = d.convert_to<UInt128>();
  } else {
    wide = true;
    wideNum = n;
    wideDen = d;
  }
}

int ExactRational::compareWide(const ExactRational& o) const {
  BigInt l = bigNum() * o.bigDen();
  BigInt r = o.bigNum() * bigDen();
  return l < r ? -1 : (l > r ? 1 : 0);
}

std::string ExactRational::str() const {
  if (!wide) {
    UInt128 g = gcd128(num, den);
    UInt128 p = num / g;
    UInt128 q = den / g;
    return q == 1 ? decimal128(p) : decimal128(p) + "/" + decimal128(q);
  }
  BigInt g = gcd(wideNum, wideDen);
  BigInt p = wideNum / g;
  BigInt q = wideDen / g;
  return q == 1 ? p.str() : p.str() + "/" + q.str();
}

double ExactRational::toDouble() const {
  return nearestDouble(bigNum(), bigDen());
}

std::string ExactCoord::str() const {
  UInt128 m = magnitude(num);
  UInt128 g = gcd128(m, (UInt128)den);
  std::string text = num < 0 ? "-" : "";
  text += decimal128(m / g);
  if ((UInt128)den / g != 1) text += "/" + decimal128((UInt128)den / g);
  return text;
}

double ExactCoord::toDouble() const {
  return nearestDouble(BigInt(num), BigInt(den));
}

ExactRational squaredDistance(const XyPointI& p, const XyPointI& a,
                              const XyPointI& b) {
  Diff v(a, b);
  Diff w(a, p);
  UInt128 len2 = (UInt128)dot(v, v);
  Int128 along = dot(w, v);
  // Beyond either end the nearest point is that end.
  if (len2 == 0 || along <= 0) return ExactRational((UInt128)dot(w, w), 1);
  if ((UInt128)along >= len2) {
    Diff u(b, p);
    return ExactRational((UInt128)dot(u, u), 1);
  }
  // Inside: the height over the segment's line, cross^2 / |v|^2.
  return squareOver(magnitude(cross(v, w)), len2);
}

ExactPoint footPoint(const XyPointI& p, const XyPointI& a, const XyPointI& b) {
  Diff v(a, b);
  Diff w(a, p);
  Int128 len2 = dot(v, v);
  Int128 along = dot(w, v);
  if (len2 == 0 || along <= 0) return pointAlong(a, b, 0, 1);
  if (along >= len2) return pointAlong(a, b, 1, 1);
  return pointAlong(a, b, along, len2);
}

ExactPoint pointAlong(const XyPointI& e, const XyPointI& f, Int128 num,
                      Int128 den) {
  Diff r(e, f);
  ExactPoint pt;
  pt.x.num = coordNum(e.x, den, num, r.x);
  pt.y.num = coordNum(e.y, den, num, r.y);
  pt.x.den = pt.y.den = den;
  return pt;
}

ExactRational squaredLengthAlong(const XyPointI& e, const XyPointI& f,
                                 UInt128 num, UInt128 den) {
  Diff r(e, f);
  UInt128 len2 = (UInt128)dot(r, r);
  // Reducing the parameter first keeps more values in the narrow form.
  UInt128 g = gcd128(num, den);
  if (g > 1) {
    num /= g;
    den /= g;
  }
  if (2 * bitWidth(num) + bitWidth(len2) <= 128 && 2 * bitWidth(den) <= 128)
    return ExactRational(num * num * len2, den * den);
  BigInt n(num);
  BigInt d(den);
  return ExactRational(BigInt(n * n * len2), BigInt(d * d));
}

UInt128 gcd128(UInt128 a, UInt128 b) {
  while (b != 0) {
    UInt128 t = a % b;
    a = b;
    b = t;
  }
  return a;
}

std::string decimal128(UInt128 v) {
  char digits[40];
  int n = 0;
  do {
    digits[n++] = (char)('0' + (int)(v % 10));
    v /= 10;
  } while (v != 0);
  std::reverse(digits, digits + n);
  return std::string(digits, (size_t)n);
}

double nearestDouble(const BigInt& n, const BigInt& d) {
  if (n == 0) return 0.0;
  BigInt m = n < 0 ? BigInt(-n) : n;
  // Scale so that the quotient has 55 bits: 53 kept, a guard bit and a
  // round bit, with the remainder as the sticky bit.
  long shift = 54 - ((long)boost::multiprecision::msb(m) -
                     (long)boost::multiprecision::msb(d));
  BigInt scaledN = shift > 0 ? BigInt(m << shift) : m;
  BigInt scaledD = shift < 0 ? BigInt(d << -shift) : d;
  BigInt q;
  BigInt rem;
  divide_qr(scaledN, scaledD, q, rem);
  // The quotient has 54 or 55 bits; bring it to 55 so every case rounds
  // alike.
  if (boost::multiprecision::msb(q) < 54) {
    ++shift;
    divide_qr(BigInt(scaledN << 1), scaledD, q, rem);
  }
  uint64_t bits = q.convert_to<uint64_t>();
  bool sticky = rem != 0 || (bits & 1) != 0;
  bool guard = (bits & 2) != 0;
  uint64_t mant = bits >> 2;
  if (guard && (sticky || (mant & 1) != 0)) ++mant;
  double v = std::ldexp((double)mant, (int)(2 - shift));
  return n < 0 ? -v : v;
}

namespace {

// The sign of m^2 - n / d for the dyadic m = mant * 2^exp, exactly.
int compareSquare(uint64_t mant, int exp, const BigInt& n, const BigInt& d) {
  // mant^2 * 2^(2 exp) * d against n, both sides scaled to integers.
  BigInt left = BigInt(mant) * mant * d;
  BigInt right = n;
  if (exp >= 0)
    left <<= 2 * exp;
  else
    right <<= -2 * exp;
  return left < right ? -1 : (left > right ? 1 : 0);
}

}  // namespace

double nearestSqrt(const BigInt& n, const BigInt& d) {
  if (n == 0) return 0.0;
  // A candidate within a few units in the last place, then moved until
  // the exact value lies between the midpoints to its neighbours.
  double r = std::sqrt(nearestDouble(n, d));
  for (;;) {
    int e;
    double f = std::frexp(r, &e);  // r = f * 2^e, f in [0.5, 1)
    // r = m * 2^(e - 53) with a 53-bit m; the midpoints to its neighbours
    // are (2m - 1) and (2m + 1) times 2^(e - 54). At a power of two the
    // lower neighbour is half a unit closer: (4m - 1) * 2^(e - 55).
    uint64_t m = (uint64_t)std::ldexp(f, 53);
    bool powerOfTwo = m == (uint64_t)1 << 52;
    int below = powerOfTwo ? compareSquare(4 * m - 1, e - 55, n, d)
                           : compareSquare(2 * m - 1, e - 54, n, d);
    if (below > 0) {  // the exact root is under the lower midpoint
      r = std::nextafter(r, 0.0);
      continue;
    }
    int above = compareSquare(2 * m + 1, e - 54, n, d);
    if (above < 0) {  // over the upper midpoint
      r = std::nextafter(r, INFINITY);
      continue;
    }
    // On a midpoint, the even neighbour.
    if (below == 0 && (m & 1) != 0) return std::nextafter(r, 0.0);
    if (above == 0 && (m & 1) != 0) return std::nextafter(r, INFINITY);
    return r;
  }
}
