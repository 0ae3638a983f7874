/*
 * Formats segments as lines in a caller's string and writes such a string to a stream.
 */
#include "report/writers/SegTextOut.h"

void appendSegLine(std::string& text, const XyPointI& first,
                   const XyPointI& second) {
  char line[Seg::MAX_STR_LEN + 1];
  char* end = Seg::fromEnds(first, second).writeStr(line);
  *end++ = '\n';
  text.append(line, (size_t)(end - line));
}

// The stream may buffer, so a write error can still surface at a later flush or close.
bool writeSegText(FILE* stream, const std::string& text) {
  return fwrite(text.data(), 1, text.size(), stream) == text.size();
}
