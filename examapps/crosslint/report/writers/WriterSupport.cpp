/*
 * Formats report values straight into a growing byte buffer, and catches a stream's output in
 * memory. Each put method first secures its worst-case length through room, which calls grow when
 * space is short, so the conversion itself cannot run out; flushTo empties the buffer to a stream.
 * HeldOutput routes a custom stream's writes to append, which extends one heap block that the
 * destructor frees.
 */
#include "report/writers/WriterSupport.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "model/Utf8.h"
#include "readers/SegSources.h"

namespace {

// The longest text to_chars gives for a double in fixed notation: 309
// digits before the point, 17 after, a sign and the point.
constexpr size_t MAX_FIXED_DOUBLE = 330;

}  // namespace

void LineBuffer::grow(size_t n) {
  // Leaves at least MAX_RECORD spare beyond the request: a full 262144-byte buffer asked for
  // 300000 more gets 566240, not 524288.
  size_t bigger = std::max(2 * cap, len + n + MAX_RECORD);
  std::unique_ptr<char[]> b(new char[bigger]);
  memcpy(b.get(), buf.get(), len);
  buf = std::move(b);
  cap = bigger;
}

size_t LineBuffer::layerNameBytes(const SegSources* sources) {
  if (sources == nullptr) return 0;
  size_t longest = 0;
  for (const std::string& name : sources->layerNames)
    longest = std::max(longest, name.size());
  return 2 * jsonBytes(longest);
}

void LineBuffer::putInt(int64_t v) {
  room(24);
  char* b = buf.get();
  std::to_chars_result r = std::to_chars(b + len, b + cap, v);
  len = (size_t)(r.ptr - b);
}

// The range test runs before the cast, which is undefined for a double outside int64_t, and also
// turns NaN away; 3.0 goes to putInt, 2.5 to to_chars.
void LineBuffer::putDouble(double v) {
  // Display coordinates lie within 32-bit range and are mostly integers.
  if (v >= -2147483648.0 && v <= 2147483647.0 && v == (double)(int64_t)v) {
    putInt((int64_t)v);
    return;
  }
  room(MAX_FIXED_DOUBLE);
  char* b = buf.get();
  std::to_chars_result r =
      std::to_chars(b + len, b + cap, v, std::chars_format::fixed);
  len = (size_t)(r.ptr - b);
}

void LineBuffer::putJsonString(std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  room(jsonBytes(s.size()));
  put('"');
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    const unsigned char u = p[i];
    if (c == '"' || c == '\\') {
      put('\\');
      put(c);
    } else if (u < 0x20) {
      put("\\u00");
      put(hex[u >> 4]);
      put(hex[u & 15]);
    } else if (u >= 0x80) {
      size_t n = utf8SequenceLength(p + i, s.size() - i);
      if (n == 0) {
        put("\xEF\xBF\xBD");  // U+FFFD for one byte that is not UTF-8
        ++i;
      } else {
        put(s.substr(i, n));
        i += n;
      }
      // i already stands past the sequence or the bad byte, so the shared ++i is skipped.
      continue;
    } else {
      put(c);
    }
    ++i;
  }
  put('"');
}

void LineBuffer::putCsvField(std::string_view s) {
  room(2 * s.size() + 2);
  bool quote = false, escape = false;
  for (char c : s) {
    quote |= c == ',' || c == '\n' || c == '\r';
    escape |= c == '"';
  }
  if (!quote && !escape) {
    put(s);
  } else if (!escape) {
    put('"');
    put(s);
    put('"');
  } else {
    put('"');
    for (char c : s) {
      if (c == '"') put('"');
      put(c);
    }
    put('"');
  }
}

int LineBuffer::flushTo(FILE* out) {
  size_t n = len;
  // Cleared before the write, so a failed one drops these bytes and a later call cannot repeat
  // them.
  len = 0;
  return fwrite(buf.get(), 1, n, out) == n ? 0 : -1;
}

const char* geoJsonTypeName(DisplayGeometry::Type t) {
  switch (t) {
    case DisplayGeometry::POINT:
      return "Point";
    case DisplayGeometry::LINESTRING:
      return "LineString";
    case DisplayGeometry::MULTIPOINT:
    default:
      return "MultiPoint";
  }
}

HeldOutput::~HeldOutput() {
  if (file != nullptr) fclose(file);
  free(data);
}

bool HeldOutput::open() {
  cookie_io_functions_t io = {};
  io.write = append;
  file = fopencookie(this, "w", io);
  if (file == nullptr) return false;
  // The writers buffer their records themselves.
  setvbuf(file, nullptr, _IONBF, 0);
  return true;
}

ssize_t HeldOutput::append(void* cookie, const char* buf, size_t len) {
  HeldOutput& h = *static_cast<HeldOutput*>(cookie);
  if (len > h.capacity - h.size) {
    // Doubling; realloc moves large blocks by remapping, not copying.
    size_t want = h.capacity < (1 << 20) ? (size_t)1 << 20 : h.capacity * 2;
    // A first write of 3 MiB exceeds the 1 MiB start, so exactly size + len is taken.
    if (want - h.size < len) want = h.size + len;
    char* grown = static_cast<char*>(realloc(h.data, want));
    // The old block stays valid in data for the destructor to free; a cookie write function
    // reports an error as 0, never as a negative.
    if (grown == nullptr) return 0;  // an error for the stream
    h.data = grown;
    h.capacity = want;
  }
  memcpy(h.data + h.size, buf, len);
  h.size += len;
  return (ssize_t)len;
}
