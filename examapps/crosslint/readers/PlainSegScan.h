// Reading the common line of a segment file in one pass over its bytes.
//
// Nearly every line of a large segment file is "(x1,y1),(x2,y2)" and
// nothing else, with numbers of at most nine digits. scanPlainSeg reads that
// form without copying or cutting the line. Any other line - blanks, a
// comment, a mark, a '+', a number of ten digits or more, a point segment,
// a NUL - is left to classifyLine, so every result and message of such a
// line is the classifier's. For the lines it takes, the segment is the one
// Seg::fromStr gives, since both read the same decimal integers exactly.
#ifndef CROSSLINT_PLAINSEGSCAN_H
#define CROSSLINT_PLAINSEGSCAN_H

#include <cstdint>

#include "model/Seg.h"

namespace plainscan {

inline uint32_t digitAt(const char* p) {
  return (uint32_t)(unsigned char)*p - (uint32_t)'0';
}

// Reads "-?[0-9]{1,9}" at p; false (p unchanged) when the text there is not
// that, or goes on with a tenth digit, whose range the classifier checks.
inline bool scanShortInt(const char*& p, int32_t& v) {
  const char* q = p;
  const bool negative = *q == '-';
  q += negative;
  uint32_t magnitude = digitAt(q);
  if (magnitude > 9) return false;
  ++q;
  for (int i = 1; i < 9; ++i, ++q) {
    uint32_t d = digitAt(q);
    if (d > 9) break;
    magnitude = magnitude * 10 + d;
  }
  if (digitAt(q) <= 9) return false;
  v = negative ? -(int32_t)magnitude : (int32_t)magnitude;
  p = q;
  return true;
}

}  // namespace plainscan

// Reads "(x1,y1),(x2,y2)" at text, a segment whose ends differ, into *seg:
// the position just past the closing parenthesis, or NULL when the text is
// not that form. What follows is the caller's to check. Reads no byte after
// the first one that does not fit the form, so text needs no length when
// its bytes end with one such (a NUL).
inline const char* scanPlainSeg(const char* text, Seg* seg) {
  using plainscan::scanShortInt;
  const char* p = text;
  XyPointI a, b;
  if (*p != '(') return nullptr;
  ++p;
  if (!scanShortInt(p, a.x) || *p != ',') return nullptr;
  ++p;
  if (!scanShortInt(p, a.y) || p[0] != ')' || p[1] != ',' || p[2] != '(')
    return nullptr;
  p += 3;
  if (!scanShortInt(p, b.x) || *p != ',') return nullptr;
  ++p;
  if (!scanShortInt(p, b.y) || *p != ')') return nullptr;
  if (a == b) return nullptr;  // the classifier reports a point
  // Seg::fromEnds, written field by field: the segment usually goes
  // straight to a list, whose wide copy of a fresh temporary would wait for
  // its narrow stores.
  const bool reversed = lexCompare(b, a) < 0;
  seg->start = reversed ? b : a;
  seg->end = reversed ? a : b;
  seg->flags = reversed ? Seg::REVERSED_BIT : 0;
  seg->membIdx = -1;
  return p + 1;
}

#endif  // CROSSLINT_PLAINSEGSCAN_H
