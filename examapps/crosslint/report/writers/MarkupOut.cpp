/*
 * Turns text, numbers and binary data into markup bytes and gathers them in a fixed buffer before
 * they reach the FILE. The number, escaping and base64 functions all end in put, which empties the
 * buffer through flushBuffer when the next bytes do not fit. A failed write sets a flag that stops
 * later writes, so callers can go on putting and need to ask for the outcome only once, at flush.
 */
#include "report/writers/MarkupOut.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// Indexed by the number of decimals, which putFixed first clamps to 0 to 8.
const int64_t POW10[] = {1,      10,      100,      1000,     10000,
                         100000, 1000000, 10000000, 100000000};

// Length in bytes of the UTF-8 sequence at s[i..], or 0 when it is none.
size_t utf8Length(std::string_view s, size_t i) {
  unsigned char c = (unsigned char)s[i];
  size_t n;
  unsigned char lo = 0x80, hi = 0xbf;  // range of the second byte
  if (c < 0x80) return 1;
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    // The narrowed ranges refuse overlong forms after E0 and F0 and values above U+10FFFF after
    // F4. ED A0 80 gives 0, for instance, since A0 lies above 9F.
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;  // no surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    unsigned char d = (unsigned char)s[i + k];
    if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xbf)) return 0;
  }
  return n;
}

}  // namespace

void putBase64(MarkupOut& out, const unsigned char* data, size_t size) {
  static const char DIGITS[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  char quad[4];
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    uint32_t v = (uint32_t)data[i] << 16 | (uint32_t)data[i + 1] << 8 |
                 (uint32_t)data[i + 2];
    quad[0] = DIGITS[v >> 18];
    quad[1] = DIGITS[(v >> 12) & 63];
    quad[2] = DIGITS[(v >> 6) & 63];
    quad[3] = DIGITS[v & 63];
    out.put(std::string_view(quad, 4));
  }
  // One or two bytes are left, and '=' stands for the missing digits: the single byte 0x4D gives v
  // = 0x4D0000, digits 19 and 16, hence TQ==.
  if (i < size) {
    uint32_t v = (uint32_t)data[i] << 16;
    if (i + 1 < size) v |= (uint32_t)data[i + 1] << 8;
    quad[0] = DIGITS[v >> 18];
    quad[1] = DIGITS[(v >> 12) & 63];
    quad[2] = i + 1 < size ? DIGITS[(v >> 6) & 63] : '=';
    quad[3] = '=';
    out.put(std::string_view(quad, 4));
  }
}

// --- MarkupOut ---------------------------------------------------------------

void MarkupOut::flushBuffer() {
  if (len > 0 && !failed && fwrite(buf, 1, len, out) != len) failed = true;
  len = 0;
}

void MarkupOut::put(std::string_view s) {
  if (s.size() > CAPACITY - len) {
    flushBuffer();
    // Too long even for the empty buffer: written straight out, after the buffered bytes so that
    // the order holds.
    if (s.size() > CAPACITY) {
      if (!failed && fwrite(s.data(), 1, s.size(), out) != s.size())
        failed = true;
      return;
    }
  }
  memcpy(buf + len, s.data(), s.size());
  len += s.size();
}

void MarkupOut::putInt(int64_t v) {
  char text[24];
  std::to_chars_result r = std::to_chars(text, text + sizeof text, v);
  put(std::string_view(text, (size_t)(r.ptr - text)));
}

void MarkupOut::putFixed(double v, int decimals) {
  if (decimals < 0) decimals = 0;
  if (decimals > 8) decimals = 8;
  int64_t unit = POW10[decimals];
  double scaled = v * (double)unit;
  // Under 9e15, which is below 2^53, llround cannot overflow. The test is negated so that NaN
  // fails it too; NaN and infinities are written as 0.
  if (!(std::fabs(scaled) < 9e15)) {  // far outside any canvas, or NaN
    char text[32];
    std::to_chars_result r =
        std::to_chars(text, text + sizeof text, std::isfinite(v) ? v : 0.0);
    put(std::string_view(text, (size_t)(r.ptr - text)));
    return;
  }
  int64_t m = std::llround(scaled);
  // The sign comes from the rounded value, so -0.001 with 2 decimals gives 0 and not -0.
  if (m < 0) {
    put('-');
    m = -m;
  }
  putInt(m / unit);
  int64_t frac = m % unit;
  if (frac == 0) return;
  char digits[8];
  int n = decimals;
  // Filled from the right so that leading zeros stay: 1.05 with 2 decimals gives m = 105, frac = 5
  // and the digits 05.
  for (int k = n - 1; k >= 0; --k) {
    digits[k] = (char)('0' + frac % 10);
    frac /= 10;
  }
  while (n > 0 && digits[n - 1] == '0') --n;
  put('.');
  put(std::string_view(digits, (size_t)n));
}

void MarkupOut::putEscaped(std::string_view s) {
  // Segment texts and locations are plain ASCII: copied at once.
  size_t plain = 0;
  while (plain < s.size()) {
    unsigned char u = (unsigned char)s[plain];
    if (u < 0x20 || u >= 0x80 || u == '&' || u == '<' || u == '>' || u == '"' ||
        u == '\'')
      break;
    ++plain;
  }
  put(s.substr(0, plain));
  for (size_t i = plain; i < s.size();) {
    char c = s[i];
    size_t n = utf8Length(s, i);
    // Only one byte is replaced, and decoding resumes at the next, so a cut sequence does not
    // swallow the character after it.
    if (n == 0) {
      put('?');
      ++i;
      continue;
    }
    if (n > 1) {
      put(s.substr(i, n));
      i += n;
      continue;
    }
    ++i;
    switch (c) {
      case '&':
        put("&amp;");
        break;
      case '<':
        put("&lt;");
        break;
      case '>':
        put("&gt;");
        break;
      case '"':
        put("&quot;");
        break;
      case '\'':
        put("&#39;");
        break;
      default:
        if ((unsigned char)c >= 0x20) put(c);
    }
  }
}

int MarkupOut::flush() {
  flushBuffer();
  // fwrite may only have filled the stream's own buffer; fflush brings out errors that show up
  // later.
  if (!failed && fflush(out) != 0) failed = true;
  return failed ? -1 : 0;
}
