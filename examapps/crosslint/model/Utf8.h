// UTF-8 as names and texts from files and sources are checked against it.
#ifndef CROSSLINT_UTF8_H
#define CROSSLINT_UTF8_H

#include <cstddef>

// Length of the well-formed UTF-8 sequence that starts p (n bytes
// available): 1 to 4, or 0 when the bytes there are no such sequence
// (a stray continuation byte, a cut or overlong sequence, a surrogate or a
// code point beyond U+10FFFF).
inline size_t utf8SequenceLength(const unsigned char* p, size_t n) {
  if (n == 0) return 0;
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong below
    if (c == 0xED) hi = 0x9F;  // surrogates above
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;  // overlong below
    if (c == 0xF4) hi = 0x8F;  // beyond U+10FFFF above
  } else {
    return 0;
  }
  if (n < len || p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < len; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return len;
}

#endif  // CROSSLINT_UTF8_H
