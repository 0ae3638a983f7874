// A segment of the program: two integer end points.
//
// A Seg keeps its two end points in lexicographic order (x, then y), so the
// analysis never considers both orientations; a flag remembers the order of
// the input so that every message shows the segment as it was written.
#ifndef CROSSLINT_SEG_H
#define CROSSLINT_SEG_H

#include <cstdint>

#include "Tarvo.h"

// An integer point.
struct XyPointI {
  int32_t x;  // abscissa
  int32_t y;  // ordinate

  XyPointI() {}
  XyPointI(int32_t x_, int32_t y_) : x(x_), y(y_) {}
  bool operator==(const XyPointI& o) const { return x == o.x && y == o.y; }
  bool operator!=(const XyPointI& o) const { return !(*this == o); }
};

// White space as the scanf conversions skip it, in segment text.
inline bool isScanSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Lexicographic comparison of p against q: -1, 0 or +1.
inline short lexCompare(const XyPointI& p, const XyPointI& q) {
  if (p.x != q.x) return p.x < q.x ? -1 : 1;
  if (p.y != q.y) return p.y < q.y ? -1 : 1;
  return 0;
}

// A line segment with integer end points.
// Invariant after a successful fromStr: start is not greater than end.
struct Seg {
  static constexpr uint16_t REVERSED_BIT = 1;  // flags bit of reversed
  static constexpr int MARK_SHIFT = 1;         // flags position of mark
  static constexpr uint16_t MARK_MASK = 7;     // mark width, 3 bits
  static constexpr short REMOVAL_MARK = 4;     // mark asking for removal
  static constexpr int MAX_STR_LEN = 51;       // longest text of str()

  XyPointI start;   // the lesser end point in (x, then y) order
  XyPointI end;     // the greater end point
  uint16_t flags;   // bit 0 reversed, bits 1-3 mark, the rest 0
  int16_t membIdx;  // slot index within its list chunk; -1 outside a list

  Seg() : flags(0), membIdx(-1) {}

  // The segment between two points, its ends stored in (x, then y) order
  // and the order given remembered: the one normalisation every reader
  // uses.
  static Seg fromEnds(const XyPointI& first, const XyPointI& second) {
    Seg s;
    bool reversed = lexCompare(second, first) < 0;
    s.start = reversed ? second : first;
    s.end = reversed ? first : second;
    s.flags = reversed ? REVERSED_BIT : 0;
    return s;
  }

  // Parses "(%d,%d),(%d,%d)" with an optional trailing word whose first
  // character gives the mark; 0, or -1 (unchanged) when not a segment.
  int fromStr(const char* text);
  // Text form in the order of the input line.
  CsizeString<64> str() const;
  // Writes the text of str() at out, which has room for MAX_STR_LEN
  // characters, without a NUL; returns the end of what was written.
  char* writeStr(char* out) const;
  short isPoint() const { return start == end; }
  // Axis-parallel bounding rectangle as doubles.
  XyRangeI boundRngI() const {
    int32_t lowY = start.y < end.y ? start.y : end.y;
    int32_t highY = start.y < end.y ? end.y : start.y;
    return XyRangeI{start.x, lowY, end.x, highY};
  }
  XyRange boundRng() const { return XyRange(boundRngI()); }

  // 1 when the input line gave end first.
  short reversed() const { return (short)(flags & REVERSED_BIT); }
  short mark() const { return (short)((flags >> MARK_SHIFT) & MARK_MASK); }
  // The end written first in the input line.
  const XyPointI& firstWritten() const { return reversed() ? end : start; }
  // The end written second in the input line.
  const XyPointI& secondWritten() const { return reversed() ? start : end; }
};

// Writes v in decimal as "%d" prints it, at most 11 characters, without a
// NUL; returns the end of what was written.
char* writeDecimal(char* out, int32_t v);

#endif  // CROSSLINT_SEG_H
