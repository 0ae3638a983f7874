#include "readers/GridSnap.h"

#include <cmath>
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

SnapStatus snapToGrid(double x, const GridStep& step, int32_t& out) {
  if (!std::isfinite(x)) return SnapStatus::NOT_FINITE;
  if (x == 0) {
    out = 0;
    return SnapStatus::OK;
  }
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
  U128 q;
  if (exp2 >= 0) {
    // Beyond 2^127 the quotient is at least 2^65, far out of range.
    if (bitLength(n) + exp2 > 127) return SnapStatus::OUT_OF_RANGE;
    n <<= exp2;
    q = n / d;
    if (2 * (n % d) >= d) ++q;
  } else {
    int shift = -exp2;
    // A denominator of 2^117 or more is more than twice n: below one half.
    if (bitLength(d) - 1 + shift >= 117) {
      out = 0;
      return SnapStatus::OK;
    }
    if (d == 1) {  // the common steps 10^-k: a shift, no division
      q = (n >> shift) + ((n >> (shift - 1)) & 1);
    } else {
      d <<= shift;
      q = n / d;
      if (2 * (n % d) >= d) ++q;
    }
  }
  const U128 limit = x < 0 ? (U128)1 << 31 : ((U128)1 << 31) - 1;
  if (q > limit) return SnapStatus::OUT_OF_RANGE;
  out = x < 0 ? (int32_t)(-(int64_t)q) : (int32_t)q;
  return SnapStatus::OK;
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

std::string suggestGrid(double maxAbs) {
  // A display-only estimate; half the range leaves room for coordinates a
  // little further out than the one that failed.
  const double fits = 2147483647.0 / 2;
  int k = 0;
  if (maxAbs > 0 && std::isfinite(maxAbs)) {
    k = (int)std::ceil(std::log10(maxAbs / fits));
    while (maxAbs / std::pow(10.0, k) > fits) ++k;
    while (k > MIN_EXP10 && maxAbs / std::pow(10.0, k - 1) <= fits) --k;
  }
  // A coarser step than any taken would be refused: none fits.
  if (k > MAX_EXP10) return "";
  if (k >= 0) return "1" + std::string((size_t)k, '0');
  return "0." + std::string((size_t)(-k - 1), '0') + "1";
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
