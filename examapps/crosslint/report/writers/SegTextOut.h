// Segment text written back: one "(x1,y1),(x2,y2)" a line, the form the
// segment text reader takes. Pieces of a long text are made apart (on
// several threads) and written in their order.
#ifndef CROSSLINT_SEGTEXTOUT_H
#define CROSSLINT_SEGTEXTOUT_H

#include <cstdio>
#include <string>

#include "model/Seg.h"

// Appends the line of the segment from first to second, in that order.
void appendSegLine(std::string& text, const XyPointI& first,
                   const XyPointI& second);

// Writes text whole to stream; false when it could not.
bool writeSegText(FILE* stream, const std::string& text);

#endif  // CROSSLINT_SEGTEXTOUT_H
