#include "BoxDistance.h"

#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>

namespace tarvopy {

namespace {

// Gaps whose squares are normal doubles: within this range the estimate
// gap_x^2 + gap_y^2, rounded three times, is within 4.01 * 2^-53 of the true
// value, relatively.
const double kGapMin = 0x1p-500;
const double kGapMax = 0x1p500;

bool isSafeGap(double g) { return g == 0 || (g >= kGapMin && g <= kGapMax); }

// The gap of coordinate p to the closed range [lo, hi] as hi' - lo'.
void axisGap(double p, double lo, double hi, double& gapLo, double& gapHi) {
  if (p < lo) {
    gapLo = p;
    gapHi = lo;
  } else if (p > hi) {
    gapLo = hi;
    gapHi = p;
  } else {
    gapLo = 0;
    gapHi = 0;
  }
}

using BigInt = boost::multiprecision::cpp_int;

// v * 2^1074, an integer for every finite double.
BigInt scaled(double v) {
  if (v == 0) return BigInt(0);
  int e;
  double f = std::frexp(v, &e);  // v = f * 2^e, 0.5 <= |f| < 1
  BigInt r((int64_t)std::ldexp(f, 53));
  int shift = e - 53 + 1074;
  if (shift >= 0)
    r <<= shift;
  else
    r >>= -shift;  // only zero bits of a subnormal's mantissa go
  return r;
}

BigInt exactSquare(double lo, double hi) {
  BigInt g = scaled(hi) - scaled(lo);
  return g * g;
}

}  // namespace

SqDist::SqDist(double px, double py, double llx, double lly, double urx,
               double ury) {
  axisGap(px, llx, urx, xLo, xHi);
  axisGap(py, lly, ury, yLo, yHi);
  double gx = xHi - xLo;
  double gy = yHi - yLo;
  isFilterSafe = isSafeGap(gx) && isSafeGap(gy);
  approx = gx * gx + gy * gy;
}

int SqDist::compare(const SqDist& o) const {
  if (isFilterSafe && o.isFilterSafe) {
    // Safe nonzero gaps have squares of at least 2^-1000: a zero estimate
    // is an exact zero.
    if (approx == 0 && o.approx == 0) return 0;
    // Each estimate is within 2^-50 of its value, relatively, so a
    // difference beyond 2^-49 of their sum has the true sign.
    double d = approx - o.approx;
    double bound = 0x1p-49 * (approx + o.approx);
    if (d > bound) return 1;
    if (-d > bound) return -1;
  }
  return compareExactly(o);
}

int SqDist::compareExactly(const SqDist& o) const {
  BigInt a = exactSquare(xLo, xHi) + exactSquare(yLo, yHi);
  BigInt b = exactSquare(o.xLo, o.xHi) + exactSquare(o.yLo, o.yHi);
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace tarvopy
