// One input line as the reader handles it: leading white space skipped, the
// comment and trailing blanks cut, the rest parsed as a segment. Where every
// number fits in 32 bits the parse must agree with the C library's scan of
// the documented format; a parsed segment is ordered, and its text form
// parses back to the same segment.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "readers/SegTextReader.h"

namespace {

bool isOrdered(const Seg& s) {
  return s.start.x < s.end.x || (s.start.x == s.end.x && s.start.y <= s.end.y);
}

// No run of digits long enough to leave 32 bits, where the scan of "%d"
// would be undefined.
bool numbersFit(const char* text) {
  int run = 0;
  for (const char* p = text; *p != 0; p++) {
    run = (*p >= '0' && *p <= '9') ? run + 1 : 0;
    if (run > 9) return false;
  }
  return true;
}

void checkAgainstScanf(const char* text, const Seg& seg, int status) {
  int x1, y1, x2, y2;
  std::string word(strlen(text) + 1, '\0');
  int n = sscanf(text, "(%d,%d),(%d,%d)%s", &x1, &y1, &x2, &y2, &word[0]);
  FUZZ_CHECK((n >= 4) == (status == 0), "\"%s\": scanf converted %d, got %d",
             text, n, status);
  if (n < 4) return;
  bool isFirstGreater = x1 > x2 || (x1 == x2 && y1 > y2);
  XyPointI first(x1, y1), second(x2, y2);
  FUZZ_CHECK(seg.start == (isFirstGreater ? second : first) &&
                 seg.end == (isFirstGreater ? first : second),
             "\"%s\": wrong points", text);
  FUZZ_CHECK(seg.reversed() == (isFirstGreater ? 1 : 0),
             "\"%s\": wrong direction", text);
  int mark = n == 5 ? (word[0] & 7) : 0;
  FUZZ_CHECK(seg.mark() == mark, "\"%s\": mark %d, expected %d", text,
             seg.mark(), mark);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  // The reader's line ends at its newline; a NUL ends the C string.
  line = line.substr(0, line.find('\n'));
  std::string buf = line.c_str();
  char* text = &buf[0];
  while (isScanSpace(*text)) ++text;
  char* end = findContentEnd(text);
  FUZZ_CHECK(end >= text && end <= text + strlen(text), "cut outside");
  *end = 0;
  size_t len = strlen(text);
  FUZZ_CHECK(strchr(text, '#') == nullptr, "comment left in \"%s\"", text);
  FUZZ_CHECK(len == 0 || text[len - 1] != ' ', "trailing blank left");

  Seg seg;
  int status = seg.fromStr(text);
  FUZZ_CHECK(status == 0 || status == -1, "status %d", status);
  if (numbersFit(text)) checkAgainstScanf(text, seg, status);
  if (status != 0) {
    FUZZ_CHECK(seg.flags == 0 && seg.membIdx == -1, "failed parse changed seg");
    return 0;
  }
  FUZZ_CHECK(isOrdered(seg), "\"%s\": start after end", text);
  FUZZ_CHECK((seg.flags & ~0xFu) == 0, "\"%s\": flags 0x%x", text, seg.flags);
  FUZZ_CHECK(seg.membIdx == -1, "membIdx %d", seg.membIdx);

  // The text form is the input line's order and parses back the same.
  CsizeString<64> form = seg.str();
  FUZZ_CHECK(form.length() <= 51, "text form of %d characters", form.length());
  Seg again;
  FUZZ_CHECK(again.fromStr(form.str()) == 0, "\"%s\" does not parse",
             form.str());
  FUZZ_CHECK(again.start == seg.start && again.end == seg.end &&
                 again.reversed() == seg.reversed() && again.mark() == 0,
             "\"%s\" parses to another segment", form.str());
  FUZZ_CHECK(strcmp(again.str().str(), form.str()) == 0, "text form unstable");
  XyRange r = seg.boundRng();
  FUZZ_CHECK(r.ll.x <= r.ur.x && r.ll.y <= r.ur.y, "bounding range inverted");
  return 0;
}
