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

// Rounds x / step half away from zero into out; OUT_OF_RANGE when the
// result does not fit in a signed 32-bit integer.
SnapStatus snapToGrid(double x, const GridStep& step, int32_t& out);

// What is wrong with a step that parse refuses, after its quoted text:
// "is not a positive decimal number ..." or "is out of the range ...".
std::string gridStepProblem(const std::string& text);

// The smallest power of ten that, as a grid step, brings every coordinate
// of magnitude up to twice maxAbs into 32 bits, as text ("0.01", "1000");
// empty when no step parse takes does.
std::string suggestGrid(double maxAbs);

#endif  // CROSSLINT_GRIDSNAP_H
