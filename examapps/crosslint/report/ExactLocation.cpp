#include "report/ExactLocation.h"

#include <boost/multiprecision/cpp_int.hpp>
#include <cmath>
#include <cstring>
#include <string>

#include "analysis/SegPredicates.h"

namespace {

typedef unsigned __int128 u128;

inline u128 magnitude(__int128 v) { return v < 0 ? -(u128)v : (u128)v; }

inline int bitLength(u128 v) {
  uint64_t high = (uint64_t)(v >> 64);
  if (high != 0) return 128 - __builtin_clzll(high);
  uint64_t low = (uint64_t)v;
  return low == 0 ? 0 : 64 - __builtin_clzll(low);
}

// Binary gcd in 64 bits, once Euclid's steps have brought both below 2^64.
uint64_t gcd64(uint64_t a, uint64_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  int shift = __builtin_ctzll(a | b);
  a >>= __builtin_ctzll(a);
  do {
    b >>= __builtin_ctzll(b);
    if (a > b) {
      uint64_t t = a;
      a = b;
      b = t;
    }
    b -= a;
  } while (b != 0);
  return a << shift;
}

u128 gcd128(u128 a, u128 b) {
  while ((a >> 64) != 0 || (b >> 64) != 0) {
    if (b == 0) return a;
    u128 r = a % b;
    a = b;
    b = r;
  }
  return gcd64((uint64_t)a, (uint64_t)b);
}

inline RationalPoint integerPoint(const XyPointI& p) {
  return {Rational(p.x), Rational(p.y)};
}

// Lexicographic maximum and minimum of two points.
inline const XyPointI& lexMax(const XyPointI& a, const XyPointI& b) {
  return lexCompare(a, b) >= 0 ? a : b;
}
inline const XyPointI& lexMin(const XyPointI& a, const XyPointI& b) {
  return lexCompare(a, b) <= 0 ? a : b;
}

// The common point of two segments that cross or touch at one point.
RationalPoint crossingPoint(const Singularity& s) {
  const Seg& a = *s.first;
  const Seg& b = *s.second();
  // An end on the other's line is the common point itself.
  const Singularity::Quad hs = s.hs();
  if (hs[0] == 0) return integerPoint(b.start);
  if (hs[1] == 0) return integerPoint(b.end);
  if (hs[2] == 0) return integerPoint(a.start);
  if (hs[3] == 0) return integerPoint(a.end);
  // P + t r with t = cross(Q - P, s) / cross(r, s); the numerators stay
  // below 2^98, the denominator below 2^66.
  __int128 rx = (int64_t)a.end.x - a.start.x;
  __int128 ry = (int64_t)a.end.y - a.start.y;
  __int128 sx = (int64_t)b.end.x - b.start.x;
  __int128 sy = (int64_t)b.end.y - b.start.y;
  __int128 qpx = (int64_t)b.start.x - a.start.x;
  __int128 qpy = (int64_t)b.start.y - a.start.y;
  __int128 den = rx * sy - ry * sx;
  __int128 t = qpx * sy - qpy * sx;
  return {Rational(a.start.x * den + rx * t, den),
          Rational(a.start.y * den + ry * t, den)};
}

char* writeRational(char* out, const Rational& r) {
  out = writeInt128(out, r.num);
  if (r.isInteger()) return out;
  *out++ = '/';
  return writeInt128(out, r.den);
}

char* writePoint(char* out, const RationalPoint& p) {
  out = writeRational(out, p.x);
  *out++ = ' ';
  return writeRational(out, p.y);
}

char* writeLiteral(char* out, const char* text) {
  while (*text) *out++ = *text++;
  return out;
}

// The WKT frame of a location around its points, each written by point.
template <typename WritePoint>
char* writeShape(char* out, DisplayGeometry::Type type, WritePoint point) {
  switch (type) {
    case DisplayGeometry::POINT:
      out = writeLiteral(out, "POINT (");
      out = point(out, 0);
      return writeLiteral(out, ")");
    case DisplayGeometry::LINESTRING:
      out = writeLiteral(out, "LINESTRING (");
      out = point(out, 0);
      out = writeLiteral(out, ", ");
      out = point(out, 1);
      return writeLiteral(out, ")");
    case DisplayGeometry::MULTIPOINT:
    default:
      out = writeLiteral(out, "MULTIPOINT ((");
      out = point(out, 0);
      out = writeLiteral(out, "), (");
      out = point(out, 1);
      return writeLiteral(out, "))");
  }
}

typedef boost::multiprecision::int256_t Int256;

Int256 wide(__int128 v) {
  u128 m = magnitude(v);
  Int256 w = (uint64_t)(m >> 64);
  w <<= 64;
  w |= (uint64_t)m;
  return v < 0 ? Int256(-w) : w;
}

// r times a step, in lowest terms: as r and the step are both reduced,
// only a factor of r's numerator with the step's denominator and one of the
// step's numerator with r's denominator can cancel. The product fits in 128
// bits unless a coordinate of many bits meets a step of many bits; it is
// then kept in 256 bits.
struct ScaledValue {
  bool isWide = false;
  Rational narrow;      // when !isWide
  Int256 num, den = 1;  // when isWide
};

ScaledValue scale(const Rational& r, GridScale step) {
  u128 g1 = gcd128(magnitude(r.num), step.den);
  u128 g2 = gcd128(step.num, (u128)r.den);
  __int128 p = r.num / (__int128)g1;
  __int128 q = r.den / (__int128)g2;
  u128 sn = step.num / g2;
  u128 sd = step.den / g1;
  ScaledValue v;
  if (bitLength(magnitude(p)) + bitLength(sn) <= 126 &&
      bitLength((u128)q) + bitLength(sd) <= 126) {
    v.narrow.num = p * (__int128)sn;
    v.narrow.den = q * (__int128)sd;
    return v;
  }
  v.isWide = true;
  v.num = wide(p) * wide((__int128)sn);
  v.den = wide(q) * wide((__int128)sd);
  return v;
}

// (r + origin) times a step: r's reduced fraction stays reduced with a
// whole number added, which may take it beyond 128 bits.
ScaledValue scale(const Rational& r, int64_t origin, GridScale step) {
  if (origin == 0) return scale(r, step);
  Int256 n = wide(r.num) + Int256(origin) * wide(r.den);
  using boost::multiprecision::msb;
  if (n == 0 || msb(abs(n)) < 125) {
    Rational shifted;
    shifted.num = n.convert_to<__int128>();
    shifted.den = r.den;
    return scale(shifted, step);
  }
  // Only a crossing's fraction of many bits gets here: cancel as above in
  // 256 bits.
  Int256 sn = (uint64_t)step.num, sd = (uint64_t)step.den;
  Int256 g1 = gcd(abs(n), sd), g2 = gcd(sn, wide(r.den));
  ScaledValue v;
  v.isWide = true;
  v.num = (n / g1) * (sn / g2);
  v.den = (wide(r.den) / g2) * (sd / g1);
  return v;
}

char* writeScaled(char* out, const ScaledValue& v) {
  if (!v.isWide) return writeRational(out, v.narrow);
  std::string text = v.num.str();
  if (v.den != 1) text += "/" + v.den.str();
  memcpy(out, text.data(), text.size());
  return out + text.size();
}

// The double nearest to num/den as nearestDouble finds it, in unbounded
// integers for the fractions whose shifted terms leave 128 bits.
double nearestDoubleWide(const Int256& num, const Int256& den) {
  using boost::multiprecision::cpp_int;
  using boost::multiprecision::msb;
  if (num == 0) return 0.0;
  bool negative = (num < 0) != (den < 0);
  cpp_int p = abs(num), q = abs(den);
  int shift = 53 + (int)msb(q) - (int)msb(p);
  cpp_int quotient, remainder;
  for (;;) {
    cpp_int sp = shift > 0 ? cpp_int(p << shift) : p;
    cpp_int sq = shift < 0 ? cpp_int(q << -shift) : q;
    divide_qr(sp, sq, quotient, remainder);
    if ((quotient >> 53) != 0) break;
    ++shift;
  }
  uint64_t significand = (uint64_t)(quotient >> 1);
  bool half = bit_test(quotient, 0);
  if (half && (remainder != 0 || (significand & 1) != 0)) ++significand;
  double v = std::ldexp((double)significand, 1 - shift);
  return negative ? -v : v;
}

double scaledDouble(const ScaledValue& v) {
  if (!v.isWide) {
    if (v.narrow.isInteger()) return (double)v.narrow.num;
    // nearestDouble shifts the denominator by up to 54 bits.
    if (bitLength((u128)v.narrow.den) <= 72)
      return nearestDouble(v.narrow.num, v.narrow.den);
    return nearestDoubleWide(wide(v.narrow.num), wide(v.narrow.den));
  }
  return nearestDoubleWide(v.num, v.den);
}

}  // namespace

Rational::Rational(__int128 n, __int128 d) {
  if (d < 0) {
    n = -n;
    d = -d;
  }
  u128 g = gcd128(magnitude(n), (u128)d);
  num = n / (__int128)g;
  den = d / (__int128)g;
}

ExactLocation exactLocation(const Singularity& s) {
  ExactLocation loc;
  const Seg& a = *s.first;
  switch (s.kind) {
    case Singularity::INNER_CROSSING:
      loc.points[0] = crossingPoint(s);
      break;
    case Singularity::PARTIAL_COALESCENCE: {
      const Seg& b = *s.second();
      loc.type = DisplayGeometry::LINESTRING;
      loc.numPoints = 2;
      loc.points[0] = integerPoint(lexMax(a.start, b.start));
      loc.points[1] = integerPoint(lexMin(a.end, b.end));
      break;
    }
    case Singularity::DUPLICITY:
      loc.type = DisplayGeometry::LINESTRING;
      loc.numPoints = 2;
      loc.points[0] = integerPoint(a.start);
      loc.points[1] = integerPoint(a.end);
      break;
    case Singularity::PSEUDO_NODE:
      // endFlags: the slot of each segment's end at the vertex.
      loc.points[0] = integerPoint(s.endFlags[0] == 0 ? a.start : a.end);
      break;
    case Singularity::FREE_END:
    default: {
      // endFlags: 1 where an end is met, by slot (start, end).
      bool startFree = s.endFlags[0] != 1;
      bool endFree = s.endFlags[1] != 1;
      if (startFree && endFree) {
        loc.type = DisplayGeometry::MULTIPOINT;
        loc.numPoints = 2;
        loc.points[0] = integerPoint(a.firstWritten());
        loc.points[1] = integerPoint(a.secondWritten());
      } else {
        loc.points[0] = integerPoint(startFree ? a.start : a.end);
      }
      break;
    }
  }
  return loc;
}

char* writeLocationText(char* out, const ExactLocation& loc) {
  return writeShape(out, loc.type, [&](char* o, int i) {
    return writePoint(o, loc.points[i]);
  });
}

char* writeScaledLocationText(char* out, const ExactLocation& loc,
                              GridScale step) {
  return writeShape(out, loc.type, [&](char* o, int i) {
    o = writeScaled(o, scale(loc.points[i].x, step.originX, step));
    *o++ = ' ';
    return writeScaled(o, scale(loc.points[i].y, step.originY, step));
  });
}

DisplayGeometry scaledDisplayGeometry(const ExactLocation& loc,
                                      GridScale step) {
  DisplayGeometry g;
  g.type = loc.type;
  g.numPoints = loc.numPoints;
  for (int i = 0; i < loc.numPoints; ++i) {
    g.x[i] = scaledDouble(scale(loc.points[i].x, step.originX, step));
    g.y[i] = scaledDouble(scale(loc.points[i].y, step.originY, step));
  }
  return g;
}

DisplayGeometry displayGeometry(const ExactLocation& loc) {
  DisplayGeometry g;
  g.type = loc.type;
  g.numPoints = loc.numPoints;
  for (int i = 0; i < loc.numPoints; ++i) {
    const RationalPoint& p = loc.points[i];
    g.x[i] =
        p.x.isInteger() ? (double)p.x.num : nearestDouble(p.x.num, p.x.den);
    g.y[i] =
        p.y.isInteger() ? (double)p.y.num : nearestDouble(p.y.num, p.y.den);
  }
  return g;
}

double nearestDouble(__int128 num, __int128 den) {
  bool negative = (num < 0) != (den < 0);
  u128 p = magnitude(num);
  u128 q = magnitude(den);
  if (p == 0) return 0.0;
  // Scale by 2^shift so that the quotient has 54 bits: 53 for the
  // significand, one to round with, and the remainder as the sticky part.
  int shift = 53 + bitLength(q) - bitLength(p);
  u128 quotient, remainder;
  for (;;) {
    u128 sp = shift > 0 ? p << shift : p;
    u128 sq = shift < 0 ? q << -shift : q;
    quotient = sp / sq;
    remainder = sp % sq;
    if (quotient >> 53 != 0) break;
    ++shift;
  }
  uint64_t significand = (uint64_t)(quotient >> 1);
  bool half = (quotient & 1) != 0;
  if (half && (remainder != 0 || (significand & 1) != 0)) ++significand;
  double v = std::ldexp((double)significand, 1 - shift);
  return negative ? -v : v;
}

char* writeInt128(char* out, __int128 v) {
  u128 m = magnitude(v);
  if (v < 0) *out++ = '-';
  char digits[40];  // least significant first
  int n = 0;
  // 128-bit divisions only while the value needs them.
  while ((m >> 64) != 0) {
    digits[n++] = (char)('0' + (int)(m % 10));
    m /= 10;
  }
  uint64_t low = (uint64_t)m;
  do {
    digits[n++] = (char)('0' + (int)(low % 10));
    low /= 10;
  } while (low != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}
