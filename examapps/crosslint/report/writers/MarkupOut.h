// Buffered writing of markup (SVG, HTML) with escaping and compact
// numbers, for the map and the HTML page.
#ifndef CROSSLINT_MARKUPOUT_H
#define CROSSLINT_MARKUPOUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

// Buffered writing of markup with escaping and compact numbers. A write
// error sticks until the end.
class MarkupOut {
 public:
  explicit MarkupOut(FILE* out) : out(out) {}
  MarkupOut(const MarkupOut&) = delete;
  MarkupOut& operator=(const MarkupOut&) = delete;

  void put(char c) {
    if (len == CAPACITY) flushBuffer();
    buf[len++] = c;
  }
  void put(std::string_view s);
  void putInt(int64_t v);
  // v with at most decimals decimals, trailing zeros dropped.
  void putFixed(double v, int decimals);
  // Text or attribute value with &, <, >, " and ' escaped; bytes that are
  // not UTF-8 become '?', control characters are dropped.
  void putEscaped(std::string_view s);
  // Writes out what is buffered: 0, or -1 when any write failed.
  int flush();
  // Whether a write has failed so far.
  bool hasFailed() const { return failed; }

 private:
  static constexpr size_t CAPACITY = 1 << 16;

  FILE* out;
  bool failed = false;
  size_t len = 0;
  char buf[CAPACITY];

  void flushBuffer();
};

// Writes data in base64, for a picture embedded in the markup.
void putBase64(MarkupOut& out, const unsigned char* data, size_t size);

#endif  // CROSSLINT_MARKUPOUT_H
