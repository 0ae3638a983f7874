// Snapping of floating-point source coordinates to an integer grid.
//
// The grid step is the decimal the user wrote, kept as the exact fraction
// num/den ("0.001" is 1/1000, "2.5" is 5/2), so that a grid coordinate times
// the step is an exact rational in source units. Snapping computes x / step
// exactly from the double's mantissa and exponent and rounds half away from
// zero: 1234.567 on the grid 0.001 gives 1234567 whichever way the nearest
// double misses the decimal.
#ifndef CROSSLINT_GRIDSNAP_H
#define CROSSLINT_GRIDSNAP_H

#include <cstdint>
#include <string>

struct GridStep {
  // Largest numerator and denominator: products with a 53-bit mantissa stay
  // within 128 bits.
  static constexpr uint64_t MAX_TERM = (uint64_t)1 << 62;

  uint64_t num = 1;  // step = num / den, in lowest terms, both positive
  uint64_t den = 1;
  std::string text = "1";  // the step as written (or the default's text)
  // The grid point that grid coordinates are taken from, in steps from the
  // source's zero: a grid coordinate g stands for (origin + g) * step. Zero
  // unless the source's coordinates do not fit in 32 bits from zero.
  int64_t originX = 0;
  int64_t originY = 0;

  // The range of steps taken: every decimal from MIN_TEXT to MAX_TEXT with
  // at most 18 significant digits and 18 digits after the point. What parse
  // refuses beyond that makes a fraction whose terms exceed MAX_TERM.
  static constexpr const char* MIN_TEXT = "1e-18";
  static constexpr const char* MAX_TEXT = "1e18";

  // Parses a positive decimal such as "0.001", "1e-7", "2.5E3" or "100";
  // false (step unchanged) for anything else, zero, a negative number, or a
  // fraction whose terms exceed MAX_TERM, with *outOfRange set for the
  // last.
  bool parse(const std::string& s, bool* outOfRange = nullptr);
  // The step as a double, for display and extents only.
  double approx() const { return (double)num / (double)den; }
  // Whether grid coordinates differ from source units: a step other than 1
  // or an origin other than zero.
  bool changesCoordinates() const {
    return num != 1 || den != 1 || originX != 0 || originY != 0;
  }
  bool hasOrigin() const { return originX != 0 || originY != 0; }
  // g steps in source units, exactly, as a decimal ("-1234.567"): every
  // step parse takes is a decimal, so the digits end.
  std::string sourceText(int64_t g) const;
};

// A distance on the grid: a whole number of steps, or why it is none.
enum class GridDistance : short {
  WHOLE,      // *steps holds it
  NOT_WHOLE,  // no whole number of steps
  TOO_MANY,   // more steps than 32 bits hold
};
// The distance num / den in source units (num, den below 2^62) in steps
// of grid, exactly.
GridDistance distanceInGridSteps(uint64_t num, uint64_t den,
                                 const GridStep& grid, uint32_t* steps);

// Result of snapping one coordinate.
enum class SnapStatus { OK, OUT_OF_RANGE, NOT_FINITE };

// Rounds x / step half away from zero and takes origin off it, into out;
// OUT_OF_RANGE when the result does not fit in a signed 32-bit integer.
SnapStatus snapToGrid(double x, const GridStep& step, int32_t& out,
                      int64_t origin = 0);

// Largest magnitude of a grid coordinate from the source's zero, so that an
// origin and a coordinate taken from it stay within 64 bits.
constexpr int64_t MAX_ABSOLUTE_STEPS = (int64_t)1 << 62;
// Rounds x / step as snapToGrid does, without an origin; OUT_OF_RANGE
// beyond MAX_ABSOLUTE_STEPS.
SnapStatus snapToGrid64(double x, const GridStep& step, int64_t& out);

// The extent of a source in source units and what it takes on a grid.
struct SourceExtent {
  double minX = 0, minY = 0, maxX = 0, maxY = 0;

  // Widens the extent (empty while !any, which it then sets) by a finite
  // point.
  void add(double x, double y, bool& any) {
    if (!any) {
      minX = maxX = x;
      minY = maxY = y;
      any = true;
      return;
    }
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    if (y < minY) minY = y;
    if (y > maxY) maxY = y;
  }
};
// The origin that puts the extent on the grid within 32 bits: the
// lower-left corner rounded down to the grid plus 2^31 steps, so that the
// coordinates span [-2^31, 2^31). False when no origin does, the extent
// spanning 2^32 steps or more or lying beyond MAX_ABSOLUTE_STEPS: then
// *suggestion is a grid that would fit (suggestGridForSpan) and *why
// names the extent in source units ("the extent (x0, y0) to (x1, y1) spans
// 2^32 steps or more").
bool chooseGridOrigin(const SourceExtent& e, GridStep& step,
                      std::string* suggestion, std::string* why);

// What is wrong with a step that parse refuses, after its quoted text:
// "is not a positive decimal number ..." or "is out of the range ...".
std::string gridStepProblem(const std::string& text);

// The smallest power of ten that, as a grid step, brings every coordinate
// of magnitude up to twice maxAbs into 32 bits, as text ("0.01", "1000");
// empty when no step parse takes does.
std::string suggestGrid(double maxAbs);
// The smallest power of ten that, as a grid step, brings a span of up to
// twice span source units into 2^32 steps, and coordinates up to maxAbs
// into MAX_ABSOLUTE_STEPS; empty when no step parse takes does.
std::string suggestGridForSpan(double span, double maxAbs);

#endif  // CROSSLINT_GRIDSNAP_H
