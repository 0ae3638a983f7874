// Pieces the record writers share: an output buffer that records are put
// together in and written from in large blocks, and number formatting
// without printf, which would dominate the time of a report of millions of
// records.
#ifndef CROSSLINT_WRITERSUPPORT_H
#define CROSSLINT_WRITERSUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "RecordWriter.h"

// Records being put together. It is written out whenever less room is left
// than the longest record of every format needs.
class LineBuffer {
 public:
  static constexpr size_t CAPACITY = 256 * 1024;
  static constexpr size_t MAX_RECORD = 4096;

  void clear() { len = 0; }
  void put(char c) { buf[len++] = c; }
  void put(std::string_view s) {
    if (s.empty()) return;  // an empty view may have no data at all
    memcpy(buf.get() + len, s.data(), s.size());
    len += s.size();
  }
  void putInt(int64_t v);
  // The shortest decimal that reads back as v, in fixed notation.
  void putDouble(double v);
  // A JSON string literal with its quotes.
  void putJsonString(std::string_view s);
  // A CSV field, quoted when it holds a comma, a quote or a line end.
  void putCsvField(std::string_view s);
  // Ends a record: writes the buffer to out when it is nearly full. 0, or
  // -1 when writing failed.
  int endRecord(FILE* out) {
    return len > CAPACITY - MAX_RECORD ? flushTo(out) : 0;
  }
  // Writes the buffer to out and clears it: 0, or -1 when writing failed.
  int flushTo(FILE* out);

 private:
  std::unique_ptr<char[]> buf{new char[CAPACITY]};
  size_t len = 0;
};

// GeoJSON's name of a geometry type: "Point", "LineString", "MultiPoint".
const char* geoJsonTypeName(DisplayGeometry::Type t);

#endif  // CROSSLINT_WRITERSUPPORT_H
