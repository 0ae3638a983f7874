// UTF-8 as names and texts from files and sources are checked against it.
#ifndef CROSSLINT_UTF8_H
#define CROSSLINT_UTF8_H

#include <cstddef>
#include <string>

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

// Text as messages on a terminal show it: control characters and bytes
// that are not UTF-8 written as \xNN, so that no name can move the cursor
// or change the terminal's state (a driver's message, a layer's name).
inline std::string escapeControls(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    size_t len = utf8SequenceLength(p + i, n - i);
    // C0 controls, DEL, and the C1 controls U+0080..U+009F, which some
    // terminals also act on.
    bool control = len == 1 ? p[i] < 0x20 || p[i] == 0x7F
                            : len == 2 && p[i] == 0xC2 && p[i + 1] < 0xA0;
    if (len == 0 || control) {
      size_t bad = len == 0 ? 1 : len;
      for (size_t k = 0; k < bad; ++k) {
        out += "\\x";
        out += hex[p[i + k] >> 4];
        out += hex[p[i + k] & 15];
      }
      i += bad;
      continue;
    }
    out.append(text, i, len);
    i += len;
  }
  return out;
}

#endif  // CROSSLINT_UTF8_H
