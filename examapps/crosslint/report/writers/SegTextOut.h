// Segment text written back: one "(x1,y1),(x2,y2)" a line, the form the
// segment text reader takes, through one buffer.
#ifndef CROSSLINT_SEGTEXTOUT_H
#define CROSSLINT_SEGTEXTOUT_H

#include <cstdio>
#include <vector>

#include "model/Seg.h"

class SegTextOut {
 public:
  explicit SegTextOut(FILE* to) : stream(to) {}
  SegTextOut(const SegTextOut&) = delete;
  SegTextOut& operator=(const SegTextOut&) = delete;

  // Writes the segment from first to second, in that order; false once a
  // write has failed.
  bool write(const XyPointI& first, const XyPointI& second);
  // Writes what is buffered; false when any write failed.
  bool flush();

 private:
  static constexpr size_t BUFFER_BYTES = 1 << 16;

  FILE* stream;
  std::vector<char> buffer = std::vector<char>(BUFFER_BYTES);
  size_t used = 0;
  bool failed = false;
};

#endif  // CROSSLINT_SEGTEXTOUT_H
