// A tile of the plane on the integer grid: the half-open ranges
// [x0, x1) x [y0, y1). A tile reads the segments whose box meets it and
// reports the records it owns (engine/TileCheck.h).
#ifndef CROSSLINT_TILEBOX_H
#define CROSSLINT_TILEBOX_H

#include <cstdint>

#include "model/Seg.h"

struct TileBox {
  bool set = false;  // a tile is asked for; otherwise the whole plane
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  // The tile holds the grid point p.
  bool holds(const XyPointI& p) const {
    return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1;
  }
  // The segment's closed box meets the tile's closure grown by reach grid
  // steps on every side: every segment that meets a point the tile owns,
  // or passes within reach of one, is read.
  bool meets(const Seg& s, int64_t reach) const {
    int64_t lowY = s.start.y < s.end.y ? s.start.y : s.end.y;
    int64_t highY = s.start.y < s.end.y ? s.end.y : s.start.y;
    return s.end.x >= x0 - reach && s.start.x <= x1 + reach &&
           highY >= y0 - reach && lowY <= y1 + reach;
  }
};

#endif  // CROSSLINT_TILEBOX_H
