// The exact place of a record, as rational points, and its texts: the
// reduced fractions of a crossing need more than 64 bits, so they are
// computed and printed in 128-bit integers; doubles only for display.
#ifndef CROSSLINT_EXACTLOCATION_H
#define CROSSLINT_EXACTLOCATION_H

#include "analysis/Singularity.h"
#include "report/RecordView.h"

// A rational number num/den in lowest terms with den > 0.
struct Rational {
  __int128 num = 0;
  __int128 den = 1;

  Rational() = default;
  Rational(__int128 n, __int128 d);  // reduces n/d; d must not be 0
  explicit Rational(int64_t n) : num(n), den(1) {}
  bool isInteger() const { return den == 1; }
};

struct RationalPoint {
  Rational x;
  Rational y;
};

// The place of a record: a crossing's common point, a coalescence's shared
// stretch from its smaller to its greater end, a duplicity's segment from
// stored start to stored end, a free end's point, or both free ends in the
// order written.
struct ExactLocation {
  DisplayGeometry::Type type = DisplayGeometry::POINT;
  int numPoints = 1;
  RationalPoint points[2];
};

// Longest text of writeLocationText.
constexpr int MAX_LOCATION_TEXT = 160;

ExactLocation exactLocation(const Singularity& s);
// WKT text: "POINT (6/5 2/5)", "LINESTRING (x1 y1, x2 y2)",
// "MULTIPOINT ((x1 y1), (x2 y2))"; returns the end of what was written,
// without a NUL.
char* writeLocationText(char* out, const ExactLocation& loc);
// The nearest double of each coordinate.
DisplayGeometry displayGeometry(const ExactLocation& loc);

// A grid step num/den (both positive, in lowest terms) and the grid's
// origin in steps, that turn grid coordinates into source units: x in grid
// units is (originX + x) * num / den in source units.
struct GridScale {
  uint64_t num = 1;
  uint64_t den = 1;
  int64_t originX = 0;
  int64_t originY = 0;
};

// Longest text of writeScaledLocationText: a crossing's coordinate times a
// step needs up to 160 bits above the fraction bar and 128 below.
constexpr int MAX_SCALED_LOCATION_TEXT = 420;

// The same WKT text with every coordinate from the origin times the step,
// exactly and in lowest terms ("POINT (1234567/1000 7/2)").
char* writeScaledLocationText(char* out, const ExactLocation& loc,
                              GridScale step);
// The double nearest to each scaled coordinate (for display only).
DisplayGeometry scaledDisplayGeometry(const ExactLocation& loc, GridScale step);

// The double nearest to num/den (ties to even); den must not be 0.
double nearestDouble(__int128 num, __int128 den);
// Writes v in decimal, returns the end, without a NUL.
char* writeInt128(char* out, __int128 v);

#endif  // CROSSLINT_EXACTLOCATION_H
