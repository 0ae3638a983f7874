// Box distances: squared Euclidean distances from a point to closed
// rectangles of doubles (the nearest search's boxes), compared exactly. A
// floating-point estimate with a proven error bound decides almost every
// comparison; near ties and extreme magnitudes fall back to integers scaled
// by 2^1074, in which every finite double is exact.
#ifndef TARVO_PYTHON_BOXDISTANCE_H
#define TARVO_PYTHON_BOXDISTANCE_H

#include <cmath>

namespace tarvopy {

// The distance from a point to a rectangle, kept as the two per-axis gaps
// (gap = hi - lo >= 0, both 0 when the point lies within the axis range).
class SqDist {
 public:
  SqDist() : xLo(0), xHi(0), yLo(0), yHi(0), approx(0), isFilterSafe(true) {}
  SqDist(double px, double py, double llx, double lly, double urx, double ury);

  // -1, 0 or 1 as this distance is less than, equal to or greater than o.
  int compare(const SqDist& o) const;

 private:
  double xLo, xHi;    // x gap is xHi - xLo
  double yLo, yHi;    // y gap is yHi - yLo
  double approx;      // fl(gap_x^2 + gap_y^2)
  bool isFilterSafe;  // no gap underflows or overflows when squared

  int compareExactly(const SqDist& o) const;
};

}  // namespace tarvopy

#endif  // TARVO_PYTHON_BOXDISTANCE_H
