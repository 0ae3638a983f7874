#include "model/Seg.h"

#include <charconv>

namespace {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

inline const char* skipScanSpace(const char* p) {
  while (isScanSpace(*p)) ++p;
  return p;
}

// Reads an optionally signed decimal integer after white space, as "%d"
// does, into v; false when there is none or it does not fit in 32 bits.
inline bool scanInt(const char*& p, int32_t& v) {
  const char* q = skipScanSpace(p);
  bool negative = *q == '-';
  if (*q == '-' || *q == '+') ++q;
  if (!isDigit(*q)) return false;
  const uint64_t limit = negative ? 2147483648u : 2147483647u;
  uint64_t magnitude = 0;
  for (; isDigit(*q); ++q) {
    // Once beyond the limit the value only needs to stay beyond it.
    if (magnitude <= limit) magnitude = magnitude * 10 + (uint64_t)(*q - '0');
  }
  if (magnitude > limit) return false;
  v = negative ? (int32_t)(-(int64_t)magnitude) : (int32_t)magnitude;
  p = q;
  return true;
}

// Matches one literal character exactly, with no white space before it.
inline bool scanChar(const char*& p, char c) {
  if (*p != c) return false;
  ++p;
  return true;
}

}  // namespace

int Seg::fromStr(const char* text) {
  const char* p = text;
  XyPointI p1, p2;
  bool ok = scanChar(p, '(') && scanInt(p, p1.x) && scanChar(p, ',') &&
            scanInt(p, p1.y) && scanChar(p, ')') && scanChar(p, ',') &&
            scanChar(p, '(') && scanInt(p, p2.x) && scanChar(p, ',') &&
            scanInt(p, p2.y);
  if (!ok) return -1;
  // Four integers make a segment; the word after ")" is optional and a
  // missing ")" only ends the scan.
  *this = fromEnds(p1, p2);
  if (scanChar(p, ')')) {
    p = skipScanSpace(p);
    if (*p != 0) flags |= (uint16_t)((*p & MARK_MASK) << MARK_SHIFT);
  }
  return 0;
}

CsizeString<64> Seg::str() const {
  CsizeString<64> s;
  char text[MAX_STR_LEN];
  s.assign(text, (int)(writeStr(text) - text));
  return s;
}

char* Seg::writeStr(char* out) const {
  const XyPointI& a = firstWritten();
  const XyPointI& b = secondWritten();
  *out++ = '(';
  out = writeDecimal(out, a.x);
  *out++ = ',';
  out = writeDecimal(out, a.y);
  *out++ = ')';
  *out++ = ',';
  *out++ = '(';
  out = writeDecimal(out, b.x);
  *out++ = ',';
  out = writeDecimal(out, b.y);
  *out++ = ')';
  return out;
}

char* writeDecimal(char* out, int32_t v) {
  // At most 11 characters: a sign and ten digits.
  return std::to_chars(out, out + 11, v).ptr;
}
