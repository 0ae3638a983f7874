#include "readers/GridSnap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

typedef unsigned __int128 U128;

uint64_t gcd(uint64_t a, uint64_t b) {
  while (b != 0) {
    uint64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Number of significant bits of v; 0 for 0.
int bitLength(U128 v) {
  int n = 0;
  while (v != 0) {
    v >>= 1;
    ++n;
  }
  return n;
}

// v * 10^e in *out when it stays within MAX_TERM.
bool timesPowerOfTen(uint64_t v, int e, uint64_t* out) {
  for (int i = 0; i < e; ++i) {
    if (v > GridStep::MAX_TERM / 10) return false;
    v *= 10;
  }
  *out = v;
  return true;
}

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Exponents of the finest and the coarsest power of ten taken.
constexpr int MIN_EXP10 = -18, MAX_EXP10 = 18;

}  // namespace

bool GridStep::parse(const std::string& s, bool* outOfRange) {
  bool ignored;
  bool& range = outOfRange != nullptr ? *outOfRange : ignored;
  range = false;
  const char* p = s.c_str();
  if (*p == '+') ++p;
  // The digits as one integer m and the power of ten e that scales it; the
  // value is m * 10^e.
  uint64_t m = 0;
  long e = 0;
  bool anyDigit = false, seenPoint = false;
  for (;; ++p) {
    if (*p == '.' && !seenPoint) {
      seenPoint = true;
      continue;
    }
    if (!isDigit(*p)) break;
    anyDigit = true;
    if (m == 0 && *p == '0') {  // leading zeros change nothing
      if (seenPoint) --e;
      continue;
    }
    uint64_t digit = (uint64_t)(*p - '0');
    if (m > (MAX_TERM - digit) / 10) {
      // Too many digits; what follows must still be a number.
      for (++p; isDigit(*p) || (*p == '.' && !seenPoint); ++p)
        seenPoint |= *p == '.';
      if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '-' || *p == '+') ++p;
        if (!isDigit(*p)) return false;
        while (isDigit(*p)) ++p;
      }
      range = *p == 0;
      return false;
    }
    m = m * 10 + digit;
    if (seenPoint) --e;
  }
  if (!anyDigit) return false;
  if (*p == 'e' || *p == 'E') {
    ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (!isDigit(*p)) return false;
    long x = 0;
    for (; isDigit(*p); ++p)
      if (x < 100000) x = x * 10 + (*p - '0');
    e += negative ? -x : x;
  }
  if (*p != 0 || m == 0) return false;
  range = true;  // a positive decimal from here on
  while (m % 10 == 0) {
    m /= 10;
    ++e;
  }
  if (e > 40 || e < -40) return false;  // beyond MAX_TERM either way
  uint64_t n = m, d = 1;
  if (e >= 0) {
    if (!timesPowerOfTen(m, (int)e, &n)) return false;
  } else if (!timesPowerOfTen(1, (int)-e, &d)) {
    return false;
  }
  range = false;
  uint64_t g = gcd(n, d);
  num = n / g;
  den = d / g;
  text = s;
  return true;
}

namespace {

// |x| / step rounded half up into q, for x other than 0; false when it is
// 2^65 or more, which no grid coordinate reaches.
bool snapMagnitude(double x, const GridStep& step, U128& q) {
  // |x| = mant * 2^exp with an integer mantissa of at most 53 bits.
  int exp2 = 0;
  double frac = std::frexp(std::fabs(x), &exp2);  // in [0.5, 1)
  uint64_t mant = (uint64_t)std::ldexp(frac, 53);
  exp2 -= 53;
  while ((mant & 1) == 0) {
    mant >>= 1;
    ++exp2;
  }
  // |x| / step = mant * den * 2^exp2 / num, rounded half away from zero:
  // the magnitude is rounded half up and the sign put back.
  U128 n = (U128)mant * step.den;  // below 2^115
  U128 d = step.num;
  if (exp2 >= 0) {
    // Beyond 2^127 the quotient is at least 2^65, far out of range.
    if (bitLength(n) + exp2 > 127) return false;
    n <<= exp2;
    q = n / d;
    if (2 * (n % d) >= d) ++q;
    return (q >> 65) == 0;
  }
  int shift = -exp2;
  // A denominator of 2^117 or more is more than twice n: below one half.
  if (bitLength(d) - 1 + shift >= 117) {
    q = 0;
    return true;
  }
  if (d == 1) {  // the common steps 10^-k: a shift, no division
    q = (n >> shift) + ((n >> (shift - 1)) & 1);
  } else {
    d <<= shift;
    q = n / d;
    if (2 * (n % d) >= d) ++q;
  }
  return (q >> 65) == 0;
}

}  // namespace

SnapStatus snapToGrid(double x, const GridStep& step, int32_t& out,
                      int64_t origin) {
  if (!std::isfinite(x)) return SnapStatus::NOT_FINITE;
  if (x == 0 && origin == 0) {
    out = 0;
    return SnapStatus::OK;
  }
  U128 q = 0;
  if (x != 0 && !snapMagnitude(x, step, q)) return SnapStatus::OUT_OF_RANGE;
  __int128 v = x < 0 ? -(__int128)q : (__int128)q;
  v -= origin;
  if (v < INT32_MIN || v > INT32_MAX) return SnapStatus::OUT_OF_RANGE;
  out = (int32_t)v;
  return SnapStatus::OK;
}

SnapStatus snapToGrid64(double x, const GridStep& step, int64_t& out) {
  if (!std::isfinite(x)) return SnapStatus::NOT_FINITE;
  U128 q = 0;
  if (x != 0 && (!snapMagnitude(x, step, q) || q > (U128)MAX_ABSOLUTE_STEPS))
    return SnapStatus::OUT_OF_RANGE;
  out = x < 0 ? -(int64_t)q : (int64_t)q;
  return SnapStatus::OK;
}

std::string GridStep::sourceText(int64_t g) const {
  // den divides a power of ten: the quotient's digits end.
  U128 v = (U128)(g < 0 ? -(__int128)g : (__int128)g) * num;  // below 2^125
  std::string digits;
  U128 whole = v / den;
  do {
    digits.insert(digits.begin(), (char)('0' + (int)(whole % 10)));
    whole /= 10;
  } while (whole != 0);
  U128 r = v % den;
  if (r != 0) digits += '.';
  while (r != 0) {
    r *= 10;
    digits += (char)('0' + (int)(r / den));
    r %= den;
  }
  return (g < 0 ? "-" : "") + digits;
}

std::string gridStepProblem(const std::string& text) {
  GridStep step;
  bool outOfRange = false;
  if (step.parse(text, &outOfRange)) return "";
  if (!outOfRange) return "is not a positive decimal number such as 0.001";
  return std::string("is out of the range of grid steps: ") +
         GridStep::MIN_TEXT + " to " + GridStep::MAX_TEXT +
         ", with at most 18 significant digits and 18 after the point";
}

namespace {

// The exponent of the smallest power of ten 10^k, k from MIN_EXP10 up,
// with value / 10^k <= fits; 0 for a value that is not positive and finite.
int powerOfTenAbove(double value, double fits) {
  int k = 0;
  if (value > 0 && std::isfinite(value)) {
    k = (int)std::ceil(std::log10(value / fits));
    while (value / std::pow(10.0, k) > fits) ++k;
    while (k > MIN_EXP10 && value / std::pow(10.0, k - 1) <= fits) --k;
  }
  return k;
}

// 10^k as a step's text; empty beyond the coarsest step, which would be
// refused.
std::string powerOfTenText(int k) {
  if (k > MAX_EXP10) return "";
  if (k >= 0) return "1" + std::string((size_t)k, '0');
  return "0." + std::string((size_t)(-k - 1), '0') + "1";
}

}  // namespace

std::string suggestGrid(double maxAbs) {
  // A display-only estimate; half the range leaves room for coordinates a
  // little further out than the one that failed.
  return powerOfTenText(powerOfTenAbove(maxAbs, 2147483647.0 / 2));
}

std::string suggestGridForSpan(double span, double maxAbs) {
  if (!std::isfinite(span) || !std::isfinite(maxAbs)) return "";
  // Display-only estimates, with half the range to spare as above.
  int k = std::max(powerOfTenAbove(span, 4294967295.0 / 2),
                   powerOfTenAbove(maxAbs, (double)MAX_ABSOLUTE_STEPS / 2));
  return powerOfTenText(k);
}

namespace {

// A coordinate in source units as messages write it.
std::string shown(double v) {
  char num[32];
  snprintf(num, sizeof num, "%.15g", v);
  return num;
}

}  // namespace

bool chooseGridOrigin(const SourceExtent& e, GridStep& step,
                      std::string* suggestion, std::string* why) {
  // Rounding is monotonic: the extent's corners snap to the least and
  // greatest grid coordinates of the points within it.
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool onGrid = snapToGrid64(e.minX, step, x0) == SnapStatus::OK &&
                snapToGrid64(e.minY, step, y0) == SnapStatus::OK &&
                snapToGrid64(e.maxX, step, x1) == SnapStatus::OK &&
                snapToGrid64(e.maxY, step, y1) == SnapStatus::OK;
  const int64_t maxSpan = ((int64_t)1 << 32) - 1;
  if (onGrid && x1 - x0 <= maxSpan && y1 - y0 <= maxSpan) {
    step.originX = x0 + ((int64_t)1 << 31);
    step.originY = y0 + ((int64_t)1 << 31);
    return true;
  }
  const double span = std::max(e.maxX - e.minX, e.maxY - e.minY);
  double maxAbs = 0;
  for (double v : {e.minX, e.minY, e.maxX, e.maxY})
    maxAbs = std::max(maxAbs, std::fabs(v));
  *suggestion = suggestGridForSpan(span, maxAbs);
  *why = "the extent (" + shown(e.minX) + ", " + shown(e.minY) + ") to (" +
         shown(e.maxX) + ", " + shown(e.maxY) + ") " +
         (onGrid ? "spans 2^32 steps or more"
                 : "lies beyond 2^62 steps from zero");
  return false;
}

GridDistance distanceInGridSteps(uint64_t num, uint64_t den,
                                 const GridStep& grid, uint32_t* steps) {
  typedef unsigned __int128 U128;
  // (num / den) / (p / q) = num q / (den p); each product below 2^124.
  U128 top = (U128)num * grid.den;
  U128 bottom = (U128)den * grid.num;
  if (top % bottom != 0) return GridDistance::NOT_WHOLE;
  if (top / bottom > UINT32_MAX) return GridDistance::TOO_MANY;
  *steps = (uint32_t)(top / bottom);
  return GridDistance::WHOLE;
}
