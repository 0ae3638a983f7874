#include "report/writers/SegTextOut.h"

bool SegTextOut::write(const XyPointI& first, const XyPointI& second) {
  if (used + Seg::MAX_STR_LEN + 1 > buffer.size() && !flush()) return false;
  char* end = Seg::fromEnds(first, second).writeStr(buffer.data() + used);
  *end++ = '\n';
  used = (size_t)(end - buffer.data());
  return !failed;
}

bool SegTextOut::flush() {
  if (used > 0 && !failed && fwrite(buffer.data(), 1, used, stream) != used)
    failed = true;
  used = 0;
  return !failed;
}
